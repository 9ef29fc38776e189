// The methods that count, select and describe devices and certificates, read certificate
// fields, log in and out, change PINs and keep the control's list of ignored devices.
#include "plugins/p11/kl_operations.h"
#include "plugins/p11/methods.h"
#include "plugins/p11/p11_plugin.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::methods {
namespace {

using Plain = int32_t (*)(P11Control&, std::string&);
using TextIn = int32_t (*)(P11Control&, const std::string&, std::string&);
using CountOut = int32_t (*)(P11Control&, int32_t&, std::string&);
using TextOut = int32_t (*)(P11Control&, std::string&, std::string&);
using ItemOut = int32_t (*)(P11Control&, int32_t, std::string&, std::string&);
using FromCert = int32_t (*)(P11Control&, const std::string&, int32_t, std::string&, std::string&);
using ByOid = int32_t (*)(P11Control&, const std::string&, std::string&, std::string&);
using ByOidFromCert = int32_t (*)(P11Control&, const std::string&, const std::string&, std::string&,
                                  std::string&);
using Lists = int32_t (*)(P11Control&, wrap::CertLists&, std::string&);
using ByName = int32_t (*)(P11Control&, const std::string&, int32_t&, std::string&);

void Run(P11Plugin& plugin, Json::Value& reply, Plain wrapper) {
  std::string msg;
  Answer(reply, wrapper(plugin.binding, msg), msg);
}

void Text(P11Plugin& plugin, const Params& params, Json::Value& reply, const char* key,
          TextIn wrapper) {
  const std::string in = params.Text(key);
  std::string msg;
  Answer(reply, wrapper(plugin.binding, in, msg), msg);
}

void Count(P11Plugin& plugin, Json::Value& reply, CountOut wrapper) {
  int32_t count = 0;
  std::string msg;
  if (Answer(reply, wrapper(plugin.binding, count, msg), msg)) reply["count"] = count;
}

void Out(P11Plugin& plugin, Json::Value& reply, TextOut wrapper, const char* out) {
  std::string value, msg;
  if (Answer(reply, wrapper(plugin.binding, value, msg), msg)) reply[out] = value;
}

void Item(P11Plugin& plugin, int32_t index, Json::Value& reply, ItemOut wrapper, const char* out) {
  std::string value, msg;
  if (Answer(reply, wrapper(plugin.binding, index, value, msg), msg)) reply[out] = value;
}

void ItemFromCert(P11Plugin& plugin, const Params& params, Json::Value& reply, FromCert wrapper) {
  const std::string cert = params.Text("certb64");
  const int32_t index = params.Integer("index");
  std::string value, msg;
  if (Answer(reply, wrapper(plugin.binding, cert, index, value, msg), msg)) {
    reply["content"] = value;
  }
}

void Oid(P11Plugin& plugin, const Params& params, Json::Value& reply, ByOid wrapper) {
  const std::string oid = params.Text("oid");
  std::string value, msg;
  if (Answer(reply, wrapper(plugin.binding, oid, value, msg), msg)) reply["certInfo"] = value;
}

void OidFromCert(P11Plugin& plugin, const Params& params, Json::Value& reply,
                 ByOidFromCert wrapper) {
  const std::string cert = params.Text("certb64");
  const std::string oid = params.Text("oid");
  std::string value, msg;
  if (Answer(reply, wrapper(plugin.binding, cert, oid, value, msg), msg)) {
    reply["certInfo"] = value;
  }
}

void Result(P11Plugin& plugin, const Params& params, Json::Value& reply, ByName wrapper) {
  const std::string cn = params.Text("cn");
  int32_t result = 0;
  std::string msg;
  if (Answer(reply, wrapper(plugin.binding, cn, result, msg), msg)) reply["result"] = result;
}

// On failure the three lists stand as empty texts beside the message.
void CertListOf(P11Plugin& plugin, Json::Value& reply, Lists wrapper) {
  wrap::CertLists lists;
  std::string msg;
  const int32_t rc = wrapper(plugin.binding, lists, msg);
  if (rc != 0) lists = {};
  AnswerWithMsg(reply, rc, msg);
  reply["certlist"] = lists.certs;
  reply["certsnlist"] = lists.serials;
  reply["certcnlist"] = lists.names;
}

}  // namespace

void SelectSignCert(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Run(plugin, reply, wrap::SelectSignCert);
}

void GetDeviceCount(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Count(plugin, reply, wrap::GetDeviceCount);
}

void SelectDevice(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Run(plugin, reply, wrap::SelectDevice);
}

void GetDevice(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const int32_t index = params.IntegerOr("index", -1);
  std::string sn, name, msg;
  if (Answer(reply, wrap::GetDevice(plugin.binding, index, sn, name, msg), msg)) {
    reply["sn"] = sn;
    reply["name"] = name;
  }
}

void GetSKFMobileDevCount(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Count(plugin, reply, wrap::GetSKFMobileDevCount);
}

void GetSignCertCount(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Count(plugin, reply, wrap::GetSignCertCount);
}

void SelectCryptCert(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Run(plugin, reply, wrap::SelectCryptCert);
}

void Login(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Text(plugin, params, reply, "pin", wrap::Login);
}

void UILogin(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Run(plugin, reply, wrap::UILogin);
}

void ChangePIN(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string oldPin = params.Text("oldpin");
  const std::string newPin = params.Text("newpin");
  const std::string sn = params.Text("deviceid");
  std::string msg;
  const int32_t rc = sn.empty() ? wrap::ChangePIN(plugin.binding, oldPin, newPin, msg)
                                : kl::DeviceChangePIN(plugin.binding, sn, oldPin, newPin, msg);
  Answer(reply, rc, msg);
}

void UIChangePIN(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceid");
  std::string msg;
  const int32_t rc = sn.empty() ? wrap::UIChangePIN(plugin.binding, msg)
                                : kl::DeviceUIChangePIN(plugin.binding, sn, msg);
  Answer(reply, rc, msg);
}

void GetSubjectItem(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Item(plugin, params.Integer("index"), reply, wrap::GetSubjectItem, "content");
}

void GetSubjectItemFromCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  ItemFromCert(plugin, params, reply, wrap::GetSubjectItemFromCertB64);
}

void GetIssuerItem(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Item(plugin, params.Integer("index"), reply, wrap::GetIssuerItem, "content");
}

void GetIssuerItemFromCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  ItemFromCert(plugin, params, reply, wrap::GetIssuerItemFromCertB64);
}

void GetCertExtensionByOid(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Oid(plugin, params, reply, wrap::GetCertExtensionByOid);
}

void GetCertExtensionByOidB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Oid(plugin, params, reply, wrap::GetCertExtensionByOidB64);
}

void GetCertExtensionByOidFromCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  OidFromCert(plugin, params, reply, wrap::GetCertExtensionByOidFromCertB64);
}

void GetCertExtensionByOidB64FromCertB64(P11Plugin& plugin, const Params& params,
                                         Json::Value& reply) {
  OidFromCert(plugin, params, reply, wrap::GetCertExtensionByOidB64FromCertB64);
}

void GetCertB64(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Out(plugin, reply, wrap::GetCertB64, "cert");
}

void GetCertCount(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Count(plugin, reply, wrap::GetCertCount);
}

void IsCertOnline(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Result(plugin, params, reply, wrap::IsCertOnline);
}

void GetSignCertNotBefore(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Item(plugin, params.IntegerOr("index", -1), reply, wrap::GetSignCertNotBefore, "certnotbefore");
}

void GetSignCertNotAfter(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Item(plugin, params.IntegerOr("index", -1), reply, wrap::GetSignCertNotAfter, "certnotafter");
}

void IsCertLogined(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Result(plugin, params, reply, wrap::IsCertLogined);
}

void Logout(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Run(plugin, reply, wrap::Logout);
}

void CspLogin(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Text(plugin, params, reply, "pin", wrap::CspLogin);
}

void GetSignCert(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const int32_t index = params.Integer("index");
  std::string msg;
  Answer(reply, wrap::GetSignCert(plugin.binding, index, msg), msg);
}

void ReloadDevice(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Run(plugin, reply, wrap::ReloadDevice);
}

void DeleteFromCertStore(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Run(plugin, reply, wrap::DeleteFromCertStore);
}

// The first of index, certsn and certb64 present picks the way, whatever its value.
void GetDeviceSN(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  std::string sn, msg;
  P11Control& b = plugin.binding;
  int32_t rc = 0;
  if (params.Has("index")) {
    rc = wrap::GetDeviceSNByIndex(b, params.Integer("index"), sn, msg);
  } else if (params.Has("certsn")) {
    rc = wrap::GetDeviceSNByCertSN(b, params.Text("certsn"), sn, msg);
  } else if (params.Has("certb64")) {
    rc = wrap::GetDeviceSNByCertB64(b, params.Text("certb64"), sn, msg);
  } else {
    rc = wrap::GetDeviceSN(b, sn, msg);
  }
  if (Answer(reply, rc, msg)) reply["sn"] = sn;
}

void GetCertSN(P11Plugin& plugin, const Params&, Json::Value& reply) {
  Out(plugin, reply, wrap::GetCertSN, "sn");
}

void SelectSignCertFilterDevice(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  Text(plugin, params, reply, "deviceNames", wrap::SelectSignCertFilterDevice);
}

void GetCertList(P11Plugin& plugin, const Params&, Json::Value& reply) {
  CertListOf(plugin, reply, wrap::GetCertList);
}

void GetEncryptCertList(P11Plugin& plugin, const Params&, Json::Value& reply) {
  CertListOf(plugin, reply, wrap::GetEncryptCertList);
}

void UnUICertLogin(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string password = params.Text("password");
  std::string msg;
  AnswerWithMsg(reply, wrap::UnUICertLogin(plugin.binding, sn, password, msg), msg);
}

void UnUICertLogout(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  std::string msg;
  AnswerWithMsg(reply, wrap::UnUICertLogout(plugin.binding, sn, msg), msg);
}

void AddIgnoreDevice(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string name = params.Text("name");
  std::string msg;
  AnswerWithMsg(reply, wrap::AddIgnoreDevice(plugin.binding, name, msg), msg);
}

void DeleteAllIgnoreDevice(P11Plugin& plugin, const Params&, Json::Value& reply) {
  std::string msg;
  AnswerWithMsg(reply, wrap::DeleteAllIgnoreDevice(plugin.binding, msg), msg);
}

}  // namespace plugins::p11::methods
