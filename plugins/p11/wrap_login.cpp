// Wrappers that log in and out, change PINs and tell whether certificates are logged in.
#include "plugins/p11/text.h"
#include "plugins/p11/wrap_common.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::wrap {
namespace {

// An operation on the device of signCert; none there: nothing to do.
int32_t OnSignDevice(P11Control& b, const Operation& op, std::vector<Variant> args,
                     std::string& msg) {
  ObjectPtr device;
  if (int32_t rc = DeviceOfSignCert(b, device, msg); rc != 0 || !device) return rc;
  return CallNone(b, device, op, std::move(args), msg);
}

// An operation on the signing certificate of a serial; not all the texts it needs: -1.
int32_t OnSignCertOf(P11Control& b, bool complete, const std::string& certSN, const Operation& op,
                     std::vector<Variant> args, std::string& msg) {
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  if (!complete) return Refuse(u"参数不正确", msg);
  ObjectPtr cert;
  if (int32_t rc = SignCertBySN(b, certSN, cert, msg); rc != 0) return rc;
  return CallNone(b, cert, op, std::move(args), msg);
}

}  // namespace

int32_t Login(P11Control& b, const std::string& pin, std::string& msg) {
  return OnCert(b, true, Sel::Sign, cert::Login, {Text(pin)}, msg);
}

int32_t UILogin(P11Control& b, std::string& msg) {
  if (int32_t rc = Selected(b, true, Sel::Sign, msg); rc != 0) return rc;
  if (!b.currentCert) return Refuse(u"证书不存在", msg);
  return CallNone(b, b.currentCert, cert::UILogin, {}, msg);
}

int32_t CspLogin(P11Control& b, const std::string& pin, std::string& msg) {
  return OnCert(b, true, Sel::Sign, cert::CspLogin, {Text(pin)}, msg);
}

int32_t Logout(P11Control& b, std::string& msg) {
  return OnCert(b, true, Sel::Current, cert::Logout, {}, msg);
}

int32_t ChangePIN(P11Control& b, const std::string& oldPin, const std::string& newPin,
                  std::string& msg) {
  return OnSignDevice(b, device::ChangePIN, {Text(oldPin), Text(newPin)}, msg);
}

int32_t UIChangePIN(P11Control& b, std::string& msg) {
  return OnSignDevice(b, device::UIChangePIN, {}, msg);
}

int32_t IsCertLogined(P11Control& b, const std::string& cn, int32_t& result, std::string& msg) {
  auto loggedIn = [](P11Control& b, const ObjectPtr& cert) {
    int32_t logged = 0;
    std::string ignored;
    return CallBool(b, cert, cert::IsLogined, {}, logged, ignored) == 0 && logged == -1;
  };
  return CertNamed(b, cn, loggedIn, result, msg);
}

int32_t UnUICertLogin(P11Control& b, const std::string& certSN, const std::string& password,
                      std::string& msg) {
  return OnSignCertOf(b, !certSN.empty() && !password.empty(), certSN, cert::Login,
                      {Text(password)}, msg);
}

int32_t UnUICertLogout(P11Control& b, const std::string& certSN, std::string& msg) {
  return OnSignCertOf(b, !certSN.empty(), certSN, cert::Logout, {}, msg);
}

}  // namespace plugins::p11::wrap
