#include "mwservice/ws/handler/mwapi/admin.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "mwservice/common/base64.h"
#include "mwservice/common/hex.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_admin.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/p11/reset_select.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::Bytes;

constexpr char kAuthFailed[] = "认证失败";
constexpr size_t kBlock = 16;

// One 16-byte setting from its 32 hex digits; the error names the setting, never its value.
Result<Bytes> SealValue(const std::string& hex, const char* name) {
  const auto bad = [&] {
    return Error::Text(std::string("认证数据加密参数未配置或格式错误：mw-service.") + name);
  };
  if (hex.size() != 2 * kBlock) return Fail(bad());
  Bytes out(kBlock);
  for (size_t i = 0; i < kBlock; ++i) {
    int hi = common::HexDigit(hex[2 * i]), lo = common::HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail(bad());
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

struct Sealing {
  Bytes key;
  Bytes iv;
  ~Sealing() {
    std::fill(key.begin(), key.end(), 0);
    std::fill(iv.begin(), iv.end(), 0);
  }
};

Result<Sealing> SealingOf(const AdminSettings& s) {
  MW_TRY_ASSIGN(auto&& key, SealValue(s.sealKeyHex, "authSealKey"));
  MW_TRY_ASSIGN(auto&& iv, SealValue(s.sealIvHex, "authSealIv"));
  Sealing out;
  out.key = std::move(key);
  out.iv = std::move(iv);
  return out;
}

// Exact comparison; an empty value never matches.
bool Same(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

// The answer opened and checked against the pending request, which it returns. `match`
// adds what the method itself requires of the pending request.
template <class Match>
Result<std::pair<AuthResponse, AuthRequest>> CheckAnswer(const MwEnv& env,
                                                         const std::string& sealed, Match&& match) {
  MW_TRY_ASSIGN(auto&& answer, DecryptAuthResponse(env.admin, sealed));
  auto req = env.pendingAuth.Get();
  if (!req || !Same(answer.requestId, req->requestId) || !Same(answer.random, req->random) ||
      !match(answer, *req)) {
    return Fail(kAuthFailed);
  }
  if (answer.result != 0) return Fail("服务端返回错误：" + answer.message);
  return std::pair{std::move(answer), std::move(*req)};
}

}  // namespace

void PendingAuthRequest::Put(AuthRequest req) {
  std::lock_guard lk(mu_);
  pending_ = std::move(req);
}

std::optional<AuthRequest> PendingAuthRequest::Get() const {
  std::lock_guard lk(mu_);
  return pending_;
}

void PendingAuthRequest::Consume(const AuthRequest& used) {
  std::lock_guard lk(mu_);
  if (pending_ && pending_->random == used.random && pending_->requestId == used.requestId) {
    pending_.reset();
  }
}

Result<std::string> EncryptAuthRequest(const AdminSettings& s, const AuthRequest& req) {
  MW_TRY_ASSIGN(auto&& sealing, SealingOf(s));
  MW_TRY_ASSIGN(auto&& text, json::Marshal(req));
  middleware::CipherParam p;
  p.Iv = sealing.iv;
  p.PaddingType = middleware::kPkcs5Padding;
  auto sealed =
      middleware::SymEncypt(middleware::kAlgSm4Cbc, sealing.key, p, crypto::AsBytes(text));
  MW_TRY(sealed);
  return B64(*sealed);
}

Result<AuthResponse> DecryptAuthResponse(const AdminSettings& s, std::string_view sealed) {
  MW_TRY_ASSIGN(auto&& sealing, SealingOf(s));
  MW_TRY_ASSIGN(auto&& raw, common::Base64Decode(sealed));
  if (raw.empty() || raw.size() % kBlock != 0) return Fail(WebError(ErrPanic));
  middleware::CipherParam p;
  p.Iv = sealing.iv;
  p.PaddingType = middleware::kNoPadding;
  auto plain = middleware::SymDecypt(middleware::kAlgSm4Cbc, sealing.key, p, crypto::AsBytes(raw));
  MW_TRY(plain);
  // The padding is checked here: the text carries the administrator PIN, so a bad one is
  // refused before anything reads it.
  const size_t n = plain->back();
  bool padded = n >= 1 && n <= kBlock && n <= plain->size();
  for (size_t i = 0; padded && i < n; ++i) padded = (*plain)[plain->size() - 1 - i] == n;
  std::string text;
  if (padded) text.assign(plain->begin(), plain->end() - static_cast<std::ptrdiff_t>(n));
  std::fill(plain->begin(), plain->end(), 0);
  if (!padded) return Fail(WebError(ErrPanic));
  AuthResponse answer;
  Status st = json::Unmarshal(text, answer);
  common::WipeString(text);
  MW_TRY(st);
  return answer;
}

std::string AuthBegin(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<authBeginResponse> {
    authBeginRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    AuthRequest ar;
    middleware::DevicePtr device;
    if (!req.sn.empty()) {
      MW_TRY_ASSIGN(auto&& cert, kit::getCertBySn(ctx, req.sn));
      device = cert->GetDevice();
      if (!device) return Fail(middleware::RemovedError());
      ar.signCert = B64(cert->Der());
    } else {
      MW_TRY_ASSIGN(auto&& d, kit::getDeviceByDeviceId(ctx, req.deviceId));
      device = d;
    }
    MW_TRY_ASSIGN(auto&& random, device->Driver()->GenRandom(device->HDev(), 32));
    MW_TRY_ASSIGN(auto&& info, device->GetInfo());
    ar.requestId = req.requestId;
    ar.random = B64(random);
    ar.deviceId = device->GetDeviceId();
    ar.deviceSn = info.SerialNumber;
    ar.deviceName = device->Driver()->DeviceName;
    ar.appName = req.appName;
    auto& env = Mw(ctx);
    MW_TRY_ASSIGN(auto&& sealed, EncryptAuthRequest(env.admin, ar));
    env.pendingAuth.Put(std::move(ar));
    authBeginResponse r;
    r.data = std::move(sealed);
    return r;
  });
}

std::string Format(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    formatRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    auto& env = Mw(ctx);
    const bool authOff = env.admin.disableKeyFormatAuth;
    if (kit::Missing(req.deviceId) || (!authOff && kit::Missing(req.authResponse))) {
      return Fail(kit::ParamError());
    }
    MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, req.deviceId));
    common::Secret adminPin = req.adminPassword;
    std::optional<AuthRequest> used;
    if (!authOff) {
      auto checked =
          CheckAnswer(env, req.authResponse, [&](const AuthResponse& a, const AuthRequest& p) {
            return Same(a.deviceId, p.deviceId) && Same(req.deviceId, p.deviceId);
          });
      MW_TRY(checked);
      if (!checked->first.adminPassword.empty()) adminPin = checked->first.adminPassword;
      used = std::move(checked->second);
    }
    const std::string userPin = req.password.empty() ? kit::KeyEnv(ctx).defaultUserPin.Get()
                                                     : std::string(req.password.view());
    const std::string app = req.app.empty() ? "DEZU_ECC_APP" : req.app;
    const uint32_t retry = req.retryTimes == 0 ? 10 : static_cast<uint32_t>(req.retryTimes);
    Status st = adminPin.empty() ? middleware::Format(*device, app, userPin, retry)
                                 : middleware::FormatWithAdminPin(
                                       *device, app, std::string(adminPin.view()), userPin, retry);
    MW_TRY(st);
    if (used) env.pendingAuth.Consume(*used);
    p11::ResetSelectCert();
    return Response{};
  });
}

std::string Unlock(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    unlockRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cert, kit::getSignCertBySn(ctx, req.sn));
    auto app = cert->GetApp();
    if (!app) return Fail(middleware::RemovedError());
    const std::string newPin = req.password.empty() ? kit::KeyEnv(ctx).defaultUserPin.Get()
                                                    : std::string(req.password.view());
    if (!req.adminPassword.empty()) {
      if (auto st = middleware::UnlockPin(*app, req.adminPassword.view(), newPin); !st) {
        return Fail(st.error());
      }
      return Response{};
    }
    // Nothing to open: refused before any key call.
    if (req.authResponse.empty()) return Fail(WebError(ErrPanic));
    const std::string der = B64(cert->Der());
    auto& env = Mw(ctx);
    auto checked = CheckAnswer(
        env, req.authResponse,
        [&](const AuthResponse&, const AuthRequest& p) { return Same(p.signCert, der); });
    MW_TRY(checked);
    const auto& adminPin = checked->first.adminPassword;
    Status st = adminPin.empty() ? middleware::UnlockPinDefaultAdmin(*app, newPin)
                                 : middleware::UnlockPin(*app, adminPin.view(), newPin);
    MW_TRY(st);
    env.pendingAuth.Consume(checked->second);
    return Response{};
  });
}

namespace {

Result<middleware::AppPtr> CfcaApp(const RequestContext& ctx, const unlockCfcaRequest& req) {
  if (!req.sn.empty()) {
    MW_TRY_ASSIGN(auto&& cert, kit::getSignCertBySn(ctx, req.sn));
    auto app = cert->GetApp();
    if (!app) return Fail(middleware::RemovedError());
    return app;
  }
  MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, req.deviceId));
  return kit::getAppOfDeviceByName(device, req.app);
}

}  // namespace

std::string Unlock_CFCA(RequestContext& ctx) {
  unlockCfcaRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  if (req.action != "challenge" && req.action != "auth")
    return kit::ErrorReply(ctx, kit::ParamError());
  auto app = CfcaApp(ctx, req);
  if (!app) return kit::ErrorReply(ctx, app.error());
  auto device = (*app)->GetDevice();
  if (!device || (*app)->HApp() == 0) return kit::ErrorReply(ctx, middleware::RemovedError());
  if (req.action == "challenge") {
    auto c = device->Driver()->UnblockPIN_Challenge_CFCA((*app)->HApp());
    if (!c) return kit::ErrorReply(ctx, c.error());
    challengeResponse r;
    r.challenge = std::move(*c);
    return kit::Reply(ctx, r);
  }
  Status st =
      device->Driver()->UnblockPIN_Auth_CFCA((*app)->HApp(), std::string(req.authCode.view()));
  if (!st) return kit::ErrorReply(ctx, st.error());
  return kit::OkReply();
}

}  // namespace mw::ws::handler::mwapi
