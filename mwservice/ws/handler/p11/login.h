#pragma once
// The p11 login methods: log a key application in and out, tell whether a certificate is
// present or logged in, and change the user PIN.
//   - Login, UILogin, Logout, ChangePIN, UIChangePIN act on the kept selections
//     (selections.h). Login and UILogin fall back to DEZU_ECC_APP of a device chosen there
//     and then, whatever kept their certificate from them; Logout does not.
//   - KLDevice*: DEZU_ECC_APP of the device given by serial.
//   - KLCert*, UnUICert*: the application of the certificate given by lower-case hex serial;
//     IsCertOnline and IsCertLogined by subject common name.
// The UI methods take no PIN: the login or PIN-change hook asks the user. A given PIN, empty
// or not, goes to the key as it is; the key's refusal is the reply. No PIN reaches a log
// line: the request keys that carry one are masked by the frame log, and held as Secret.
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

struct loginPinRequest {
  common::Secret pin;
  MW_JSON(loginPinRequest, MW_F(pin))
};

struct certCnRequest {
  std::string cn;
  MW_JSON(certCnRequest, MW_F(cn))
};

struct certCnResponse : Response {
  bool result = false;
  MW_JSON_EXTENDS(certCnResponse, Response, MW_F(result))
};

struct unUICertLoginRequest {
  std::string certSN;
  common::Secret password;
  MW_JSON(unUICertLoginRequest, MW_F(certSN), MW_F(password))
};

// UnUICertLogout: an empty serial is looked up like any other.
struct unUICertLogoutRequest {
  std::string certSN;
  MW_JSON(unUICertLogoutRequest, MW_F(certSN))
};

// UIChangePIN reads the PINs but does not use them.
struct uiChangePinRequest {
  common::Secret oldpin;
  common::Secret newpin;
  std::string deviceid;
  MW_JSON(uiChangePinRequest, MW_F(oldpin), MW_F(newpin), MW_F(deviceid))
};

struct changePinRequest : uiChangePinRequest {
  MW_JSON_EXTENDS(changePinRequest, uiChangePinRequest)
  MW_REQUIRED(changePinRequest, MW_R(oldpin), MW_R(newpin))
};

struct klDeviceRequest {
  std::string deviceSN;
  MW_JSON(klDeviceRequest, MW_F(deviceSN))
  MW_REQUIRED(klDeviceRequest, MW_R(deviceSN))
};

struct klDeviceLoginRequest {
  std::string deviceSN;
  common::Secret pin;
  MW_JSON(klDeviceLoginRequest, MW_F(deviceSN), MW_F(pin))
  MW_REQUIRED(klDeviceLoginRequest, MW_R(deviceSN), MW_R(pin))
};

struct klDeviceChangePinRequest {
  std::string deviceSN;
  common::Secret oldPIN;
  common::Secret newPIN;
  MW_JSON(klDeviceChangePinRequest, MW_F(deviceSN), MW_F(oldPIN), MW_F(newPIN))
  MW_REQUIRED(klDeviceChangePinRequest, MW_R(deviceSN), MW_R(oldPIN), MW_R(newPIN))
};

struct klCertRequest {
  std::string certSN;
  MW_JSON(klCertRequest, MW_F(certSN))
  MW_REQUIRED(klCertRequest, MW_R(certSN))
};

struct klCertLoginRequest {
  std::string certSN;
  common::Secret pin;
  MW_JSON(klCertLoginRequest, MW_F(certSN), MW_F(pin))
  MW_REQUIRED(klCertLoginRequest, MW_R(certSN), MW_R(pin))
};

std::string IsCertOnline(RequestContext& ctx);
std::string Login(RequestContext& ctx);
std::string UILogin(RequestContext& ctx);
std::string UnUICertLogin(RequestContext& ctx);
std::string UnUICertLogout(RequestContext& ctx);
std::string IsCertLogined(RequestContext& ctx);
std::string Logout(RequestContext& ctx);
std::string ChangePIN(RequestContext& ctx);
std::string UIChangePIN(RequestContext& ctx);
std::string KLDeviceLogin(RequestContext& ctx);
std::string KLDeviceUILogin(RequestContext& ctx);
std::string KLDeviceLogout(RequestContext& ctx);
std::string KLDeviceChangePIN(RequestContext& ctx);
std::string KLDeviceUIChangePIN(RequestContext& ctx);
std::string KLCertLogin(RequestContext& ctx);
std::string KLCertUILogin(RequestContext& ctx);
std::string KLCertLogout(RequestContext& ctx);

}  // namespace mw::ws::handler::p11
