#pragma once
// The encrypted device record of a soft device ("DeviceInfo.bin"): the token's label, its user
// and SO PINs and the PIN try counter, sealed under a key derived from the device's folder name.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace p11::store {

using Bytes = std::vector<uint8_t>;
using DeviceKey = std::array<uint8_t, 32>;
using DeviceKeyMask = std::array<uint8_t, 32>;

inline constexpr size_t kRecordSize = 112;      // label, user PIN, SO PIN, tries
inline constexpr size_t kRecordFileSize = 144;  // the record and its SHA-256
inline constexpr size_t kTextField = 36;
inline constexpr size_t kMaxText = 32;
inline constexpr uint32_t kMaxTries = 6;
inline constexpr size_t kMinPinLen = 6, kMaxPinLen = 32;

// The label every device carries, GBK: "KelmoCA数字证书SM2证书".
inline constexpr std::string_view kDeviceLabel =
    "KelmoCA\xca\xfd\xd7\xd6\xd6\xa4\xca\xe9SM2\xd6\xa4\xca\xe9";
// The same label in UTF-8, the text of CK_TOKEN_INFO's label.
inline constexpr std::string_view kDeviceLabelUtf8 = "KelmoCA数字证书SM2证书";

// A text that may hold a PIN: wiped when it goes.
using base::Secret;

struct DeviceInfoRecord {
  std::string label;
  Secret userPin;
  Secret soPin;
  uint32_t tries = kMaxTries;
};

// The AES key of a device: SHA-256 over the folder name's characters (dashes skipped, at most
// 32) each XORed with the mask byte of its place.
DeviceKey DeriveDeviceKey(std::string_view folderName, const DeviceKeyMask& mask);

// The file's bytes for a record: random filler behind the texts, then the SHA-256 of the
// record, all encrypted with AES-256-ECB. None when a text is too long or holds a zero byte,
// or OpenSSL fails.
std::optional<Bytes> SealDeviceRecord(const DeviceInfoRecord& record, const DeviceKey& key);

// The record of a file, when it decrypts to 144 bytes whose hash holds, whose texts end within
// 1..32 bytes and whose counter is at most 6.
std::optional<DeviceInfoRecord> OpenDeviceRecord(std::span<const uint8_t> file,
                                                 const DeviceKey& key);

// A new record: the fixed label, the given PINs, a full counter.
DeviceInfoRecord NewDeviceRecord(std::string_view userPin, std::string_view soPin);

// Folder names of devices: 8-4-4-4-12 hexadecimal digits.
bool IsUuidName(std::string_view name);
// A random (version 4) UUID in lower case.
std::string NewUuid();

// Equal texts, compared in time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace p11::store
