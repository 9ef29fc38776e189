#include "mwservice/ws/handler/p11/login.h"

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/p11/conventions.h"
#include "mwservice/ws/handler/p11/key_apps.h"
#include "mwservice/ws/handler/p11/selections.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::AppPtr;
using middleware::CertPtr;
using middleware::DevicePtr;

// DEZU_ECC_APP of a device chosen now: the fallback of Login and UILogin.
Result<AppPtr> ChosenDeviceApp(const RequestContext& ctx) {
  MW_TRY_ASSIGN(auto&& device, ChooseDevice(ctx));
  return EccAppOf(device);
}

Result<AppPtr> CertApp(const Result<CertPtr>& cert) {
  MW_TRY(cert);
  return AppOfCert(*cert);
}

// DEZU_ECC_APP of the device whose serial is deviceid, else of the kept device; a serial that
// names no device does not fall back to the kept one.
Result<AppPtr> ChangePinApp(const RequestContext& ctx, const std::string& deviceid) {
  MW_TRY_ASSIGN(auto&& device,
                deviceid.empty() ? assertSelectDevice(ctx) : getDeviceBySN(deviceid));
  return EccAppOf(device);
}

Status LoginApp(const Result<AppPtr>& app, const common::Secret& pin) {
  MW_TRY(app);
  return middleware::Login(**app, pin);
}

Status LogoutApp(const Result<AppPtr>& app) {
  MW_TRY(app);
  return middleware::Logout(**app);
}

Status ChangeAppPin(const Result<AppPtr>& app, const common::Secret& oldPin,
                    const common::Secret& newPin) {
  MW_TRY(app);
  return middleware::ChangePin(**app, oldPin, newPin);
}

// The PIN-change hook with an empty rule record: the dialog shows the current length limits
// and nothing else, and ChangePin checks the policy when it returns.
Status ChangePinInDialog(const RequestContext& ctx, const Result<AppPtr>& app) {
  MW_TRY(app);
  auto hook = kit::KeyEnv(ctx).passwordChanger.Get();
  if (!hook) return Fail(middleware::MError(middleware::ErrNoUi));
  return hook->ChangePassword(*app, middleware::ChangePasswordAttr{});
}

Status LoginInDialog(const Result<AppPtr>& app) {
  MW_TRY(app);
  return middleware::RunDeviceAppLogin(*app);
}

Status LoginInDialog(const Result<CertPtr>& cert) {
  MW_TRY(cert);
  return middleware::RunCertLogin(*cert);
}

Result<CertPtr> CertByCn(const std::string& cn) {
  middleware::CnCertSelector byCn(cn);
  return middleware::SelectCertBySelector(middleware::CertKindAll, byCn);
}

}  // namespace

std::string IsCertOnline(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<certCnResponse> {
    certCnRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    certCnResponse r;
    r.result = CertByCn(req.cn).has_value();
    return r;
  });
}

std::string Login(RequestContext& ctx) {
  return AnswerRet<loginPinRequest>(ctx, [&](const loginPinRequest& req) {
    auto cert = assertSelectSignCert(ctx);
    return LoginApp(cert ? AppOfCert(*cert) : ChosenDeviceApp(ctx), req.pin);
  });
}

std::string UILogin(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    auto cert = assertSelectCert(ctx);
    MW_TRY(cert ? LoginInDialog(cert) : LoginInDialog(ChosenDeviceApp(ctx)));
    return Response{};
  });
}

std::string UnUICertLogin(RequestContext& ctx) {
  return AnswerRet<unUICertLoginRequest>(ctx, [](const unUICertLoginRequest& req) {
    return LoginApp(CertApp(getCertBySnHex(req.certSN)), req.password);
  });
}

std::string UnUICertLogout(RequestContext& ctx) {
  return AnswerRet<unUICertLogoutRequest>(ctx, [](const unUICertLogoutRequest& req) {
    return LogoutApp(CertApp(getCertBySnHex(req.certSN)));
  });
}

std::string IsCertLogined(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<certCnResponse> {
    certCnRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cert, CertByCn(req.cn));
    certCnResponse r;
    r.result = cert->CheckLogined();
    return r;
  });
}

std::string Logout(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    MW_TRY(LogoutApp(CertApp(assertSelectCert(ctx))));
    return Response{};
  });
}

std::string ChangePIN(RequestContext& ctx) {
  return AnswerRet<changePinRequest>(ctx, [&](const changePinRequest& req) {
    return ChangeAppPin(ChangePinApp(ctx, req.deviceid), req.oldpin, req.newpin);
  });
}

std::string UIChangePIN(RequestContext& ctx) {
  return AnswerRet<uiChangePinRequest>(ctx, [&](const uiChangePinRequest& req) {
    return ChangePinInDialog(ctx, ChangePinApp(ctx, req.deviceid));
  });
}

std::string KLDeviceLogin(RequestContext& ctx) {
  return AnswerRet<klDeviceLoginRequest>(ctx, [](const klDeviceLoginRequest& req) {
    return LoginApp(EccAppBySN(req.deviceSN), req.pin);
  });
}

std::string KLDeviceUILogin(RequestContext& ctx) {
  return AnswerRet<klDeviceRequest>(
      ctx, [](const klDeviceRequest& req) { return LoginInDialog(EccAppBySN(req.deviceSN)); });
}

std::string KLDeviceLogout(RequestContext& ctx) {
  return AnswerRet<klDeviceRequest>(
      ctx, [](const klDeviceRequest& req) { return LogoutApp(EccAppBySN(req.deviceSN)); });
}

std::string KLDeviceChangePIN(RequestContext& ctx) {
  return AnswerRet<klDeviceChangePinRequest>(ctx, [](const klDeviceChangePinRequest& req) {
    return ChangeAppPin(EccAppBySN(req.deviceSN), req.oldPIN, req.newPIN);
  });
}

std::string KLDeviceUIChangePIN(RequestContext& ctx) {
  return AnswerRet<klDeviceRequest>(ctx, [&](const klDeviceRequest& req) {
    return ChangePinInDialog(ctx, EccAppBySN(req.deviceSN));
  });
}

std::string KLCertLogin(RequestContext& ctx) {
  return AnswerRet<klCertLoginRequest>(ctx, [](const klCertLoginRequest& req) {
    return LoginApp(CertApp(getCertBySn(req.certSN)), req.pin);
  });
}

std::string KLCertUILogin(RequestContext& ctx) {
  return AnswerRet<klCertRequest>(
      ctx, [](const klCertRequest& req) { return LoginInDialog(getCertBySn(req.certSN)); });
}

std::string KLCertLogout(RequestContext& ctx) {
  return AnswerRet<klCertRequest>(
      ctx, [](const klCertRequest& req) { return LogoutApp(CertApp(getCertBySn(req.certSN))); });
}

}  // namespace mw::ws::handler::p11
