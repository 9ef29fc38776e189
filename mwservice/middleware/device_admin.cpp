#include "mwservice/middleware/device_admin.h"

#include <optional>

#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/session_key.h"
#include "mwservice/middleware/soft_crypto.h"

namespace mw::middleware {
namespace {

constexpr uint32_t kFormatAdminRetryCount = 10;
constexpr uint32_t kFormatCreateFileRights = 0xFF;

Bytes Derive(std::string_view purpose, const std::string& serialNumber) {
  return crypto::Hmac(crypto::Hash::SM3, crypto::AsBytes(purpose), crypto::AsBytes(serialNumber));
}

Status FormatAs(Device& device, const std::string& appName,
                const std::optional<std::string>& adminPin, const std::string& userPin,
                uint32_t userRetryCount) {
  MW_TRY(Auth(device));
  if (device.GetApps().empty()) device.Reload();
  for (const auto& app : device.GetApps()) {
    MW_TRY(Delete(*app));
  }
  std::string admin;
  if (adminPin) {
    admin = *adminPin;
  } else {
    MW_TRY_ASSIGN(auto&& info, device.GetInfo());
    admin = DeriveDefaultAdminPin(info.SerialNumber);
  }
  MW_TRY(CreateApp(device, {.AppName = appName,
                            .AdminPin = admin,
                            .AdminRetryCount = kFormatAdminRetryCount,
                            .UserPin = userPin,
                            .UserRetryCount = userRetryCount,
                            .CreateFileRights = kFormatCreateFileRights}));
  FireEvent(EventUser, EventDataUser{device.shared_from_this(), "format", ""});
  return {};
}

}  // namespace

std::array<uint8_t, 16> DeriveDevAuthKey(const std::string& serialNumber) {
  Bytes d = Derive("device authentication key", serialNumber);
  std::array<uint8_t, 16> key{};
  std::copy_n(d.begin(), key.size(), key.begin());
  return key;
}

void SetDefaultUserPin(Env& env, std::string pin) {
  env.defaultUserPin.Set(pin.empty() ? std::string(kDefaultUserPin) : std::move(pin));
}

void SetDefaultUserPin(std::string pin) { SetDefaultUserPin(*CurrentEnv(), std::move(pin)); }

std::string DefaultUserPin() { return CurrentEnv()->defaultUserPin.Get(); }

std::string DeriveDefaultAdminPin(const std::string& serialNumber) {
  Bytes d = Derive("default administrator pin", serialNumber);
  std::string pin;
  for (size_t i = 0; i < 6; ++i) pin.push_back(static_cast<char>('0' + d[i] % 10));
  return pin;
}

Status Auth(Device& device) {
  MW_TRY_ASSIGN(auto&& info, device.GetInfo());
  const auto key = DeriveDevAuthKey(info.SerialNumber);
  MW_TRY_ASSIGN(auto&& random, device.Driver()->GenRandom(device.HDev(), 8));
  Bytes challenge = random;
  challenge.resize(16, 0);
  Bytes response;
  if (info.DevAuthAlgId == kAlgSm4Ecb) {
    MW_TRY_ASSIGN(auto&& enc, SymEncypt(kAlgSm4Ecb, key, CipherParam{}, challenge));
    response = std::move(enc);
  } else {
    MW_TRY_ASSIGN(auto&& sk, SetSymmKey(device, info.DevAuthAlgId, key));
    auto enc = sk->Encrypt(CipherParam{}, challenge);
    sk->Close();  // the temporary key goes whether or not it encrypted
    MW_TRY(enc);
    response = std::move(*enc);
  }
  return device.Driver()->DevAuth(device.HDev(), response);
}

Status Format(Device& device, const std::string& appName, const std::string& userPin,
              uint32_t userRetryCount) {
  return FormatAs(device, appName, std::nullopt, userPin, userRetryCount);
}

Status FormatWithAdminPin(Device& device, const std::string& appName, const std::string& adminPin,
                          const std::string& userPin, uint32_t userRetryCount) {
  return FormatAs(device, appName, adminPin, userPin, userRetryCount);
}

}  // namespace mw::middleware
