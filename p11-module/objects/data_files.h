#pragma once
// The files of data objects: one per object in the device folder's "pubdata" (the value as it
// is) or "pridata" (AES-256-ECB under the device key), named by the object's label. A final
// partial block of r bytes is filled with 16 - r bytes of that value; a value of whole blocks
// gets a block of 16 zeros.

#include <p11-kit/pkcs11.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "p11-module/objects/object_record.h"
#include "p11-module/store/device_record.h"

namespace p11::objects {

inline constexpr size_t kMaxLabel = 32;

// A label that names a file in its folder: 1 to 32 bytes, no "/" or NUL, not "." or "..".
bool IsFileLabel(std::span<const uint8_t> label);

Bytes PadPrivateValue(std::span<const uint8_t> value);
// None when the length is no multiple of 16 or the padding is not one of ours.
std::optional<Bytes> UnpadPrivateValue(Bytes plain);

// The file of a data object; none when it cannot be read or opened.
std::optional<Bytes> ReadDataFile(const std::string& devicePath, const store::DeviceKey& key,
                                  std::string_view label, bool isPrivate);
// Writes the file anew (its folder made when missing); CKR_DATA_LEN_RANGE when it cannot be
// written whole.
CK_RV WriteDataFile(const std::string& devicePath, const store::DeviceKey& key,
                    std::string_view label, bool isPrivate, std::span<const uint8_t> value);
// Removes the file; a file already gone is fine.
bool DeleteDataFile(const std::string& devicePath, std::string_view label, bool isPrivate);

// The labels of the plain files of a data folder whose names are labels, in byte order.
std::vector<std::string> DataFileLabels(const std::string& devicePath, bool isPrivate);

}  // namespace p11::objects
