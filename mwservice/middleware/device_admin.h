#pragma once
// Administration of a whole key: device authentication and formatting.

#include <array>
#include <cstdint>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/middleware/device.h"

namespace mw::middleware {

// The key's secrets, derived from its serial number for each use and never stored: the
// 16-byte device-authentication key and the six-digit default administrator PIN (the one
// Format sets and the unlock with the default administrator PIN uses).
std::array<uint8_t, 16> DeriveDevAuthKey(const std::string& serialNumber);
std::string DeriveDefaultAdminPin(const std::string& serialNumber);

// The new user PIN of a format or an unblock when the page gives none: six digits, 640917
// unless configured. Set once at start-up, in the installed environment (env.h).
inline constexpr char kDefaultUserPin[] = "640917";
struct Env;
void SetDefaultUserPin(Env& env, std::string pin);
void SetDefaultUserPin(std::string pin);
std::string DefaultUserPin();

// Device authentication: the key's random challenge encrypted under the derived key, in
// software for SM4-ECB keys and on the key with a temporary session key otherwise.
Status Auth(Device& device);

// Authenticates, deletes every application (each firing its data change) and creates one
// empty application with administrator retry count 10 and rights for everyone, then fires
// the user event "format". A failure half-way leaves the applications already deleted gone
// and fires no "format". Format sets the default administrator PIN.
Status Format(Device& device, const std::string& appName, const std::string& userPin,
              uint32_t userRetryCount);
Status FormatWithAdminPin(Device& device, const std::string& appName, const std::string& adminPin,
                          const std::string& userPin, uint32_t userRetryCount);

}  // namespace mw::middleware
