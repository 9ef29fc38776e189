// The KL composite methods: the listing, the methods on a device named by its serial number
// and those on a certificate named by its serial number, with the PKCS#7 ones.
#include "plugins/p11/kl_operations.h"
#include "plugins/p11/methods.h"
#include "plugins/p11/p11_plugin.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::methods {
namespace {

// The general reply, with the one output under `key` on success.
void AnswerWith(Json::Value& reply, int32_t rc, const std::string& msg, const char* key,
                const std::string& out) {
  if (Answer(reply, rc, msg)) reply[key] = out;
}

}  // namespace

void KLListDeviceAndCert(P11Plugin& plugin, const Params&, Json::Value& reply) {
  kl::ListDeviceAndCert(plugin.binding, reply);
}

void KLDeviceLogin(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string pin = params.Text("pin");
  std::string msg;
  Answer(reply, kl::DeviceLogin(plugin.binding, sn, pin, msg), msg);
}

void KLDeviceUILogin(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  std::string msg;
  Answer(reply, kl::DeviceUILogin(plugin.binding, sn, msg), msg);
}

void KLDeviceLogout(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  std::string msg;
  Answer(reply, kl::DeviceLogout(plugin.binding, sn, msg), msg);
}

void KLDeviceChangePIN(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string oldPin = params.Text("oldPIN");
  const std::string newPin = params.Text("newPIN");
  std::string msg;
  Answer(reply, kl::DeviceChangePIN(plugin.binding, sn, oldPin, newPin, msg), msg);
}

void KLDeviceUIChangePIN(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  std::string msg;
  Answer(reply, kl::DeviceUIChangePIN(plugin.binding, sn, msg), msg);
}

void KLDeviceWriteDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string name = params.Text("name");
  const std::string data = params.Text("dataB64");
  const int32_t isPrivate = params.Integer("isPrivate");
  std::string msg;
  Answer(reply, kl::DeviceWriteDataB64(plugin.binding, sn, name, data, isPrivate, msg), msg);
}

void KLDeviceReadDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string name = params.Text("name");
  std::string out, msg;
  AnswerWith(reply, kl::DeviceReadDataB64(plugin.binding, sn, name, out, msg), msg, "dataB64", out);
}

void KLDeviceWriteDataText(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string name = params.Text("name");
  const std::string data = params.Text("data");
  const int32_t isPrivate = params.Integer("isPrivate");
  std::string msg;
  Answer(reply, kl::DeviceWriteDataText(plugin.binding, sn, name, data, isPrivate, msg), msg);
}

void KLDeviceReadDataText(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string name = params.Text("name");
  std::string out, msg;
  AnswerWith(reply, kl::DeviceReadDataText(plugin.binding, sn, name, out, msg), msg, "data", out);
}

void KLDeviceDeleteData(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string name = params.Text("name");
  std::string msg;
  Answer(reply, kl::DeviceDeleteData(plugin.binding, sn, name, msg), msg);
}

void KLDeviceCreateSM2SoftDevice(P11Plugin& plugin, const Params&, Json::Value& reply) {
  std::string sn, msg;
  AnswerWith(reply, wrap::CreateSM2SoftDevice(plugin.binding, sn, msg), msg, "deviceID", sn);
}

void KLDeviceGenKeyPair(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string cn = params.Text("certCN");
  const int32_t rsa = params.Integer("rsaFlag");
  std::string out, msg;
  AnswerWith(reply, kl::DeviceGenKeyPair(plugin.binding, sn, cn, rsa, out, msg), msg, "pubKeyB64",
             out);
}

void KLDeviceImportECCKeyPair(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string keys = params.Text("keysB64");
  std::string msg;
  Answer(reply, kl::DeviceImportECCKeyPair(plugin.binding, sn, keys, msg), msg);
}

void KLDeviceImportCert(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string cert = params.Text("certB64");
  const int32_t sign = params.Integer("signFlag");
  std::string msg;
  Answer(reply, kl::DeviceImportCert(plugin.binding, sn, cert, sign, msg), msg);
}

void KLDeviceOnlineFormatByURL(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string url = params.Text("url");
  const std::string admin = params.Text("adminPIN");
  std::string msg;
  Answer(reply, kl::DeviceOnlineFormatByURL(plugin.binding, sn, url, admin, msg), msg);
}

void KLDeviceOnlineResetPinByURL(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string url = params.Text("url");
  const std::string user = params.Text("userPIN");
  std::string msg;
  Answer(reply, kl::DeviceOnlineResetPinByURL(plugin.binding, sn, url, user, msg), msg);
}

void KLDeviceOnlineUnlockPINByURL(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("deviceSN");
  const std::string url = params.Text("url");
  const std::string admin = params.Text("adminPIN");
  const std::string user = params.Text("userPIN");
  std::string msg;
  Answer(reply, kl::DeviceOnlineUnlockPINByURL(plugin.binding, sn, url, admin, user, msg), msg);
}

void KLCertLogin(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string pin = params.Text("pin");
  std::string msg;
  Answer(reply, kl::CertLogin(plugin.binding, sn, pin, msg), msg);
}

void KLCertUILogin(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  std::string msg;
  Answer(reply, kl::CertUILogin(plugin.binding, sn, msg), msg);
}

void KLCertLogout(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  std::string msg;
  Answer(reply, kl::CertLogout(plugin.binding, sn, msg), msg);
}

void KLCertSignText(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string text = params.Text("dataText");
  std::string out, msg;
  AnswerWith(reply, kl::CertSignText(plugin.binding, sn, text, out, msg), msg, "signature", out);
}

void KLCertSignB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string src = params.Text("srcB64");
  std::string out, msg;
  AnswerWith(reply, kl::CertSignB64(plugin.binding, sn, src, out, msg), msg, "signature", out);
}

void KLCertVerifySignatureText(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string data = params.Text("data");
  const std::string signature = params.Text("signature");
  std::string msg;
  Answer(reply, kl::CertVerifySignature(plugin.binding, sn, data, signature, msg), msg);
}

void KLCertVerifySignatureB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string src = params.Text("srcB64");
  const std::string signature = params.Text("signature");
  std::string msg;
  Answer(reply, kl::CertVerifySignature(plugin.binding, sn, src, signature, msg), msg);
}

void KLCertEncryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string plain = params.Text("plainDataB64");
  std::string out, msg;
  AnswerWith(reply, kl::CertEncryptB64(plugin.binding, sn, plain, out, msg), msg, "cipherDataB64",
             out);
}

void KLCertDecryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string cipher = params.Text("cipherDataB64");
  std::string out, msg;
  AnswerWith(reply, kl::CertDecryptB64(plugin.binding, sn, cipher, out, msg), msg, "plainDataB64",
             out);
}

void KLCertGetSubjectItem(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const int32_t index = params.Integer("index");
  std::string out, msg;
  AnswerWith(reply, kl::CertGetSubjectItem(plugin.binding, sn, index, out, msg), msg, "content",
             out);
}

void KLCertGetIssuerItem(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const int32_t index = params.Integer("index");
  std::string out, msg;
  AnswerWith(reply, kl::CertGetIssuerItem(plugin.binding, sn, index, out, msg), msg, "content",
             out);
}

void KLCertGetCertExtensionByOid(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string oid = params.Text("oid");
  std::string out, msg;
  AnswerWith(reply, kl::CertGetExtensionByOid(plugin.binding, sn, oid, out, msg), msg, "certInfo",
             out);
}

void KLCertGetCertExtensionByOidB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string oid = params.Text("oid");
  std::string out, msg;
  AnswerWith(reply, kl::CertGetExtensionByOidB64(plugin.binding, sn, oid, out, msg), msg,
             "certInfo", out);
}

void KLPKCS7SignB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string src = params.Text("srcB64");
  std::string out, msg;
  AnswerWith(reply, kl::Pkcs7SignB64(plugin.binding, sn, src, out, msg), msg, "p7Signature", out);
}

void KLPKCS7VerifyB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string p7 = params.Text("p7Signature");
  int32_t result = 0;
  std::string msg;
  if (Answer(reply, kl::Pkcs7VerifyB64(plugin.binding, p7, result, msg), msg)) {
    reply["result"] = result;
  }
}

void KLPKCS7EnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string src = params.Text("srcDataB64");
  const std::vector<std::string> certs = RecipientCerts(params);
  std::string out, msg;
  AnswerWith(reply, kl::Pkcs7EnvelopB64(plugin.binding, certs, src, out, msg), msg,
             "envelopedDataB64", out);
}

void KLPKCS7UnEnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply) {
  const std::string sn = params.Text("certSN");
  const std::string enveloped = params.Text("envelopedDataB64");
  std::string out, msg;
  AnswerWith(reply, kl::Pkcs7UnEnvelopB64(plugin.binding, sn, enveloped, out, msg), msg, "b64data",
             out);
}

}  // namespace plugins::p11::methods
