#include "mwservice/ws/handler/mwapi/login.h"

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::AppPtr;
using middleware::CertPtr;

Result<AppPtr> AppOf(const CertPtr& cert) {
  auto app = cert->GetApp();
  if (!app) return Fail(middleware::MError(middleware::ErrDevice));
  return app;
}

}  // namespace

std::string Login(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<loginResponse> {
    loginRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cert, req.sn.empty() ? kit::getSignCertBySn(ctx, req.sn)
                                              : kit::getCertBySn(ctx, req.sn));
    loginResponse r;
    r.sn = cert->Parsed().serialDecimal;
    if (!req.password.empty()) {
      MW_TRY_ASSIGN(auto&& app, AppOf(cert));
      uint32_t retry = 0;
      MW_TRY(middleware::Login(*app, req.password, &retry));
      r.retryTimes = static_cast<int32_t>(retry);
      return r;
    }
    // Some keys forget a login by themselves: the key is asked, not only the flag.
    if (cert->CheckLogined()) {
      r.retryTimes = 0;
      return r;
    }
    MW_TRY(middleware::RunCertLogin(cert));
    r.retryTimes = -1;
    return r;
  });
}

std::string Logout(RequestContext& ctx) {
  logoutRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  if (!req.sn.empty()) {
    middleware::SnCertSelector bySn(req.sn);
    auto cert = bySn.Select(middleware::GetCerts(middleware::CertKindAll));
    if (!cert) return kit::ErrorReply(ctx, Error::Text("指定的证书不存在"));
    if (auto app = (*cert)->GetApp()) (void)middleware::Logout(*app);
    return kit::OkReply();
  }
  for (const auto& cert : middleware::GetCerts(middleware::CertKindSign)) {
    if (auto app = cert->GetApp()) (void)middleware::Logout(*app);
  }
  return kit::OkReply();
}

std::string LoginDevice(RequestContext& ctx) {
  loginDeviceRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  auto device = kit::getDeviceByDeviceId(ctx, req.deviceId);
  if (!device) return kit::ErrorReply(ctx, device.error());
  auto app = kit::getAppOfDeviceByName(*device, req.app);
  if (!app) return kit::ErrorReply(ctx, app.error());
  if ((*app)->CheckLogined()) return kit::OkReply();
  Status st = req.password.empty() ? middleware::RunDeviceAppLogin(*app)
                                   : middleware::Login(**app, req.password);
  if (!st) return kit::ErrorReply(ctx, st.error());
  return kit::OkReply();
}

std::string LogoutDevice(RequestContext& ctx) {
  deviceAppRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  std::vector<middleware::DevicePtr> devices;
  if (req.deviceId.empty()) {
    devices = middleware::GetDevices();
  } else {
    auto device = kit::getDeviceByDeviceId(ctx, req.deviceId);
    if (!device) return kit::ErrorReply(ctx, device.error());
    if (!req.app.empty()) {
      auto app = (*device)->GetApp(req.app);
      if (!app) return kit::ErrorReply(ctx, app.error());
      (void)middleware::Logout(**app);
      return kit::OkReply();
    }
    devices.push_back(*device);
  }
  for (const auto& device : devices) {
    for (const auto& app : device->GetApps()) (void)middleware::Logout(*app);
  }
  return kit::OkReply();
}

std::string IsDeviceLogined(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<isDeviceLoginedResponse> {
    deviceAppRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, req.deviceId));
    MW_TRY_ASSIGN(auto&& app, kit::getAppOfDeviceByName(device, req.app));
    isDeviceLoginedResponse r;
    r.loginInfo = {device->GetDeviceId(), app->AppName(), app->CheckLogined()};
    return r;
  });
}

std::string GetPasswordInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getPasswordInfoResponse> {
    getPasswordInfoRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    Result<AppPtr> app = Fail("");
    if (!req.path.empty()) {
      app = kit::getAppByPath(req.path);
    } else {
      MW_TRY_ASSIGN(auto&& cert, kit::getCertBySnOrSelectSignCert(ctx, req.sn));
      app = AppOf(cert);
    }
    MW_TRY(app);
    MW_TRY_ASSIGN(auto&& info, middleware::GetPinInfo(**app));
    getPasswordInfoResponse r;
    r.info = {info.MaxRetryCount, info.RemainRetryCount, info.DefaultPin};
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
