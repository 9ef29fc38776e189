#pragma once
// The soft devices of the user's certificate store: one folder each, named by a UUID, with its
// device record and its key store. Updates of a device's PINs and counter are serialised
// between processes by a lock file in its folder; every file is replaced by a rename, so a
// reader sees the old or the new file, never a part.

#include <p11-kit/pkcs11.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p11-module/store/device_record.h"

namespace p11::store {

inline constexpr const char* kRecordFile = "DeviceInfo.bin";
inline constexpr const char* kLockFile = "DeviceInfo.lock";
inline constexpr const char* kCertFolder = "Certificate";
inline constexpr const char* kKeyStoreFile = "sign.pfx";
inline constexpr const char* kSignCertFile = "sign.cer";
// A key store under the new PIN, waiting for the record that names that PIN.
inline constexpr const char* kPendingKeyStoreFile = "sign.pfx.new";

struct StoreSettings {
  std::string path;  // the store folder
  DeviceKeyMask mask{};
  std::string defaultUserPin = "640917";
  std::string defaultSoPin = "640917";
};

// The outcome of a PIN check or change: the answer, and the counter when the record was read.
struct PinOutcome {
  CK_RV rv = CKR_OK;
  std::optional<uint32_t> tries;
};

class SoftDeviceStore {
 public:
  explicit SoftDeviceStore(StoreSettings settings) : s_(std::move(settings)) {}

  const std::string& path() const { return s_.path; }
  std::string DevicePath(std::string_view name) const;
  // The key of a device's record, which also seals its private data files.
  DeviceKey KeyOf(std::string_view name) const { return DeriveDeviceKey(name, s_.mask); }

  // Folder names (not links) of UUID form whose record is valid, in byte order.
  std::vector<std::string> ListDevices() const;
  // The record of a device, read without the lock: it is replaced whole.
  std::optional<DeviceInfoRecord> ReadRecord(std::string_view name) const;

  // Makes the store folder when missing and a new device in it; its folder name.
  std::optional<std::string> CreateDevice() const;
  // Deletes the UUID folders that hold no key store and signing certificate.
  void RemoveEmptyDevices() const;

  PinOutcome VerifyUserPin(std::string_view name, std::string_view pin) const;
  // A new PIN of the wrong length or holding a zero byte is CKR_PIN_INVALID, before anything
  // is read or written.
  // The user PIN changed, and the key store re-encrypted to it.
  PinOutcome ChangeUserPin(std::string_view name, std::string_view oldPin,
                           std::string_view newPin) const;
  // The counter reset and the user PIN set (by the SO).
  PinOutcome InitUserPin(std::string_view name, std::string_view newPin) const;
  CK_RV VerifySoPin(std::string_view name, std::string_view pin) const;
  CK_RV ChangeSoPin(std::string_view name, std::string_view oldPin, std::string_view newPin) const;

 private:
  class Device;
  StoreSettings s_;
};

}  // namespace p11::store
