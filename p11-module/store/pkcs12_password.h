#pragma once
// The password of a device's PKCS#12 key store: checking it and changing it.

#include <optional>
#include <span>
#include <string_view>

#include "p11-module/store/device_record.h"

namespace p11::store {

// Whether the store decodes and its MAC holds under the password.
bool Pkcs12AcceptsPassword(std::span<const uint8_t> der, std::string_view password);

// The store re-encrypted from one password to another: every shrouded key and every
// encrypted safe keeps its algorithm, salt length and iterations, the MAC its digest. None
// when the store does not decode or does not open with the old password.
std::optional<Bytes> ChangePkcs12Password(std::span<const uint8_t> der, std::string_view oldPass,
                                          std::string_view newPass);

}  // namespace p11::store
