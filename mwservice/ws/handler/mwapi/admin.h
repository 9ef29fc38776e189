#pragma once
// Formatting a key and unblocking a user PIN with the authorisation of an administration
// server: AuthBegin seals a request bound to the key by a fresh random value, the page carries
// it to its server, and Format or Unlock open the server's sealed answer and check it against
// the request. Unlock_CFCA is the challenge-and-code unblock some keys offer instead.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct AuthRequest {
  std::string requestId;
  std::string random;  // Base64 of 32 bytes from the key
  std::string deviceId;
  std::string signCert;  // Base64 DER; empty when chosen by deviceId
  std::string deviceSn;
  std::string deviceName;
  std::string appName;
  MW_JSON(AuthRequest, MW_F(requestId), MW_F(random), MW_F(deviceId), MW_F(signCert),
          MW_F(deviceSn), MW_F(deviceName), MW_F(appName))
};

struct AuthResponse {
  std::string requestId;
  std::string random;
  std::string deviceId;
  std::string signCert;
  int64_t result = 0;  // 0: authorised
  std::string message;
  common::Secret adminPassword;
  MW_JSON(AuthResponse, MW_F(requestId), MW_F(random), MW_F(deviceId), MW_F(signCert), MW_F(result),
          MW_F(message), MW_F(adminPassword))
};

// The sealing key and IV (32 hex digits each) and the switch that lets Format run without an
// answer. Set once at start-up.
struct AdminSettings {
  std::string sealKeyHex;
  std::string sealIvHex;
  bool disableKeyFormatAuth = false;
};

// The request of the last AuthBegin, service-wide: replaced and read whole under its lock.
class PendingAuthRequest {
 public:
  void Put(AuthRequest req);
  std::optional<AuthRequest> Get() const;
  // The answer that succeeded used the request: it cannot be used again. A newer AuthBegin
  // has replaced it already when the randoms differ.
  void Consume(const AuthRequest& used);

 private:
  mutable std::mutex mu_;
  std::optional<AuthRequest> pending_;
};

// JSON, SM4-CBC with PKCS#5 padding under the sealing key and IV, Base64; and back.
Result<std::string> EncryptAuthRequest(const AdminSettings& s, const AuthRequest& req);
Result<AuthResponse> DecryptAuthResponse(const AdminSettings& s, std::string_view sealed);

struct authBeginRequest {
  std::string requestId;
  std::string deviceId;
  std::string sn;
  std::string appName;
  MW_JSON(authBeginRequest, MW_F(requestId), MW_F(deviceId), MW_F(sn), MW_F(appName))
  MW_REQUIRED(authBeginRequest, MW_R(requestId))
};

struct formatRequest {
  std::string deviceId;
  std::string authResponse;
  common::Secret adminPassword;
  common::Secret password;
  int64_t retryTimes = 0;
  std::string app;
  MW_JSON(formatRequest, MW_F(deviceId), MW_F(authResponse), MW_F(adminPassword), MW_F(password),
          MW_F(retryTimes), MW_F(app))
};

struct unlockRequest {
  std::string sn;
  std::string authResponse;
  common::Secret adminPassword;
  common::Secret password;
  MW_JSON(unlockRequest, MW_F(sn), MW_F(authResponse), MW_F(adminPassword), MW_F(password))
};

struct unlockCfcaRequest {
  std::string sn;
  std::string deviceId;
  std::string app;
  std::string action;  // "challenge" or "auth"
  common::Secret authCode;
  MW_JSON(unlockCfcaRequest, MW_F(sn), MW_F(deviceId), MW_F(app), MW_F(action), MW_F(authCode))
};

struct authBeginResponse : Response {
  std::string data;
  MW_JSON_EXTENDS(authBeginResponse, Response, MW_F(data))
};

struct challengeResponse : Response {
  std::string challenge;
  MW_JSON_EXTENDS(challengeResponse, Response, MW_F(challenge))
};

std::string AuthBegin(RequestContext& ctx);
std::string Format(RequestContext& ctx);
std::string Unlock(RequestContext& ctx);
std::string Unlock_CFCA(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
