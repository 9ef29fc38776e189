// The device, certificate and PKCS#7 operations of the KL composites.
#include <initializer_list>
#include <optional>
#include <string_view>

#include "plugins/p11/kl_operations.h"
#include "plugins/p11/text.h"
#include "plugins/p11/wrap_common.h"

namespace plugins::p11::kl {
namespace {

using wrap::Enc;
using wrap::Refuse;

// The certificate lists a serial is looked up in.
constexpr int kSigning = 1;
constexpr int kEncryption = 2;
constexpr int kAllCerts = 3;

// The texts as the control's strings; one that is no text of the code page: nothing, with
// -1's message.
std::optional<std::vector<Variant>> Convert(std::initializer_list<std::string_view> texts,
                                            std::string& msg) {
  std::vector<Variant> args;
  for (std::string_view t : texts) {
    auto s = AnsiToBstrChecked(t);
    if (!s) {
      Refuse(u"系统错误，字符格式转换失败", msg);
      return std::nullopt;
    }
    args.push_back(Variant::BStr(std::move(*s)));
  }
  return args;
}

// The operation on `on` with the texts and then `rest`; its text output when `out` is given.
int32_t Run(P11Control& b, const ObjectPtr& on, const Operation& op,
            std::initializer_list<std::string_view> texts, std::vector<Variant> rest, Enc enc,
            std::string* out, std::string& msg) {
  auto args = Convert(texts, msg);
  if (!args) return -1;
  for (Variant& v : rest) args->push_back(std::move(v));
  if (out) return wrap::CallText(b, on, op, std::move(*args), enc, *out, msg);
  return wrap::CallNone(b, on, op, std::move(*args), msg);
}

// The device whose serial is deviceSN, of the control's list.
int32_t FindDevice(P11Control& b, const std::string& deviceSN, ObjectPtr& device,
                   std::string& msg) {
  if (int32_t rc = wrap::Prepare(b, false, msg); rc != 0) return rc;
  if (!deviceSN.empty()) device = b.FindDeviceBySN(deviceSN);
  return device ? 0 : Refuse(u"设备不存在", msg);
}

// The certificate whose serial is certSN, of the list `kind`.
int32_t FindCert(P11Control& b, const std::string& certSN, int kind, ObjectPtr& cert,
                 std::string& msg) {
  if (int32_t rc = wrap::Prepare(b, false, msg); rc != 0) return rc;
  if (certSN.empty()) return Refuse(u"证书不存在", msg);
  b.RefreshSelections();
  cert = b.FindCertBySN(certSN, kind);
  return cert ? 0 : Refuse(u"证书不存在", msg);
}

int32_t OnDevice(P11Control& b, const std::string& deviceSN, const Operation& op,
                 std::initializer_list<std::string_view> texts, std::vector<Variant> rest,
                 std::string* out, Enc enc, std::string& msg) {
  if (out) out->clear();
  ObjectPtr device;
  if (int32_t rc = FindDevice(b, deviceSN, device, msg); rc != 0) return rc;
  return Run(b, device, op, texts, std::move(rest), enc, out, msg);
}

int32_t OnCert(P11Control& b, const std::string& certSN, int kind, const Operation& op,
               std::initializer_list<std::string_view> texts, std::vector<Variant> rest,
               std::string* out, Enc enc, std::string& msg) {
  if (out) out->clear();
  ObjectPtr cert;
  if (int32_t rc = FindCert(b, certSN, kind, cert, msg); rc != 0) return rc;
  return Run(b, cert, op, texts, std::move(rest), enc, out, msg);
}

// A PKCS#7 object for the one call.
int32_t NewPkcs7(P11Control& b, ObjectPtr& p7, std::string& msg) {
  std::string ignored;
  wrap::CallObject(b, b.control, control::CreatePKCS7, {}, p7, ignored);
  return p7 ? 0 : Refuse(u"生成PKCS7对象失败", msg);
}

// The certificate of certSN in the list `kind` handed to a new PKCS#7 object by `use`, then
// `op` on the object with the text; its output in the code page.
int32_t Pkcs7WithCert(P11Control& b, const std::string& certSN, int kind, const Operation& use,
                      const Operation& op, const std::string& text, std::vector<Variant> before,
                      std::vector<Variant> after, std::string& out, std::string& msg) {
  out.clear();
  ObjectPtr cert, p7;
  if (int32_t rc = FindCert(b, certSN, kind, cert, msg); rc != 0) return rc;
  auto converted = Convert({text}, msg);
  if (!converted) return -1;
  if (int32_t rc = NewPkcs7(b, p7, msg); rc != 0) return rc;
  std::string ignored;
  wrap::CallNone(b, p7, use, {Variant::Object(cert)}, ignored);
  std::vector<Variant> args = std::move(before);
  args.push_back(std::move(converted->front()));
  for (Variant& v : after) args.push_back(std::move(v));
  return wrap::CallText(b, p7, op, std::move(args), Enc::Cp, out, msg);
}

}  // namespace

int32_t DeviceLogin(P11Control& b, const std::string& deviceSN, const std::string& pin,
                    std::string& msg) {
  return OnDevice(b, deviceSN, device::Login, {pin}, {}, nullptr, Enc::Cp, msg);
}

int32_t DeviceUILogin(P11Control& b, const std::string& deviceSN, std::string& msg) {
  return OnDevice(b, deviceSN, device::UILogin, {}, {}, nullptr, Enc::Cp, msg);
}

int32_t DeviceLogout(P11Control& b, const std::string& deviceSN, std::string& msg) {
  return OnDevice(b, deviceSN, device::Logout, {}, {}, nullptr, Enc::Cp, msg);
}

int32_t DeviceChangePIN(P11Control& b, const std::string& deviceSN, const std::string& oldPin,
                        const std::string& newPin, std::string& msg) {
  return OnDevice(b, deviceSN, device::ChangePIN, {oldPin, newPin}, {}, nullptr, Enc::Cp, msg);
}

int32_t DeviceUIChangePIN(P11Control& b, const std::string& deviceSN, std::string& msg) {
  return OnDevice(b, deviceSN, device::UIChangePIN, {}, {}, nullptr, Enc::Cp, msg);
}

int32_t DeviceWriteDataB64(P11Control& b, const std::string& deviceSN, const std::string& name,
                           const std::string& dataB64, int32_t isPrivate, std::string& msg) {
  return OnDevice(b, deviceSN, device::WriteDataB64, {name, dataB64}, {wrap::FlagIfOne(isPrivate)},
                  nullptr, Enc::Cp, msg);
}

int32_t DeviceReadDataB64(P11Control& b, const std::string& deviceSN, const std::string& name,
                          std::string& dataB64, std::string& msg) {
  return OnDevice(b, deviceSN, device::ReadDataB64, {name}, {}, &dataB64, Enc::Cp, msg);
}

int32_t DeviceWriteDataText(P11Control& b, const std::string& deviceSN, const std::string& name,
                            const std::string& data, int32_t isPrivate, std::string& msg) {
  return OnDevice(b, deviceSN, device::WriteDataText, {name, data}, {wrap::FlagIfOne(isPrivate)},
                  nullptr, Enc::Cp, msg);
}

int32_t DeviceReadDataText(P11Control& b, const std::string& deviceSN, const std::string& name,
                           std::string& dataUtf8, std::string& msg) {
  return OnDevice(b, deviceSN, device::ReadDataText, {name}, {}, &dataUtf8, Enc::Utf8, msg);
}

int32_t DeviceDeleteData(P11Control& b, const std::string& deviceSN, const std::string& name,
                         std::string& msg) {
  return OnDevice(b, deviceSN, device::DeleteData, {name}, {}, nullptr, Enc::Cp, msg);
}

int32_t DeviceGenKeyPair(P11Control& b, const std::string& deviceSN, const std::string& certCN,
                         int32_t rsaFlag, std::string& pubKeyB64, std::string& msg) {
  return OnDevice(b, deviceSN, device::GenKeyPair, {certCN}, {wrap::FlagIfNotZero(rsaFlag)},
                  &pubKeyB64, Enc::Cp, msg);
}

int32_t DeviceImportECCKeyPair(P11Control& b, const std::string& deviceSN,
                               const std::string& keysB64, std::string& msg) {
  return OnDevice(b, deviceSN, device::ImportECCKeyPair, {keysB64}, {}, nullptr, Enc::Cp, msg);
}

int32_t DeviceImportCert(P11Control& b, const std::string& deviceSN, const std::string& certB64,
                         int32_t signFlag, std::string& msg) {
  return OnDevice(b, deviceSN, device::ImportCert, {certB64}, {wrap::FlagIfNotZero(signFlag)},
                  nullptr, Enc::Cp, msg);
}

int32_t DeviceOnlineFormatByURL(P11Control& b, const std::string& deviceSN, const std::string& url,
                                const std::string& adminPin, std::string& msg) {
  return OnDevice(b, deviceSN, device::OnlineFormatByURL, {url, adminPin}, {}, nullptr, Enc::Cp,
                  msg);
}

int32_t DeviceOnlineResetPinByURL(P11Control& b, const std::string& deviceSN,
                                  const std::string& url, const std::string& userPin,
                                  std::string& msg) {
  return OnDevice(b, deviceSN, device::OnlineResetPinByURL, {url, userPin}, {}, nullptr, Enc::Cp,
                  msg);
}

int32_t DeviceOnlineUnlockPINByURL(P11Control& b, const std::string& deviceSN,
                                   const std::string& url, const std::string& adminPin,
                                   const std::string& userPin, std::string& msg) {
  return OnDevice(b, deviceSN, device::OnlineUnlockPINByURL, {url, adminPin, userPin}, {}, nullptr,
                  Enc::Cp, msg);
}

int32_t CertLogin(P11Control& b, const std::string& certSN, const std::string& pin,
                  std::string& msg) {
  return OnCert(b, certSN, kSigning, cert::Login, {pin}, {}, nullptr, Enc::Cp, msg);
}

int32_t CertUILogin(P11Control& b, const std::string& certSN, std::string& msg) {
  return OnCert(b, certSN, kSigning, cert::UILogin, {}, {}, nullptr, Enc::Cp, msg);
}

int32_t CertLogout(P11Control& b, const std::string& certSN, std::string& msg) {
  return OnCert(b, certSN, kSigning, cert::Logout, {}, {}, nullptr, Enc::Cp, msg);
}

int32_t CertSignText(P11Control& b, const std::string& certSN, const std::string& text,
                     std::string& signature, std::string& msg) {
  return OnCert(b, certSN, kSigning, cert::SignText, {text}, {Variant::I4(1)}, &signature, Enc::Cp,
                msg);
}

int32_t CertSignB64(P11Control& b, const std::string& certSN, const std::string& srcB64,
                    std::string& signature, std::string& msg) {
  return OnCert(b, certSN, kSigning, cert::SignB64, {srcB64}, {Variant::I4(1)}, &signature, Enc::Cp,
                msg);
}

int32_t CertVerifySignature(P11Control& b, const std::string& certSN, const std::string& data,
                            const std::string& signature, std::string& msg) {
  return OnCert(b, certSN, kSigning, cert::VerifySignatureText, {data, signature}, {Variant::I4(1)},
                nullptr, Enc::Cp, msg);
}

int32_t CertEncryptB64(P11Control& b, const std::string& certSN, const std::string& plainB64,
                       std::string& cipherB64, std::string& msg) {
  return OnCert(b, certSN, kEncryption, cert::EncryptB64, {plainB64}, {}, &cipherB64, Enc::Cp, msg);
}

int32_t CertDecryptB64(P11Control& b, const std::string& certSN, const std::string& cipherB64,
                       std::string& plainB64, std::string& msg) {
  return OnCert(b, certSN, kEncryption, cert::DecryptB64, {cipherB64}, {}, &plainB64, Enc::Cp, msg);
}

int32_t CertGetSubjectItem(P11Control& b, const std::string& certSN, int32_t index,
                           std::string& content, std::string& msg) {
  return OnCert(b, certSN, kAllCerts, cert::GetSubjectItem, {}, {Variant::Int(index)}, &content,
                Enc::Utf8, msg);
}

int32_t CertGetIssuerItem(P11Control& b, const std::string& certSN, int32_t index,
                          std::string& content, std::string& msg) {
  return OnCert(b, certSN, kAllCerts, cert::GetIssuerItem, {}, {Variant::Int(index)}, &content,
                Enc::Utf8, msg);
}

int32_t CertGetExtensionByOid(P11Control& b, const std::string& certSN, const std::string& oid,
                              std::string& info, std::string& msg) {
  return OnCert(b, certSN, kAllCerts, cert::GetCertExtensionByOid, {oid}, {}, &info, Enc::Utf8,
                msg);
}

int32_t CertGetExtensionByOidB64(P11Control& b, const std::string& certSN, const std::string& oid,
                                 std::string& info, std::string& msg) {
  return OnCert(b, certSN, kAllCerts, cert::GetCertExtensionByOidB64, {oid}, {}, &info, Enc::Utf8,
                msg);
}

int32_t Pkcs7SignB64(P11Control& b, const std::string& certSN, const std::string& srcB64,
                     std::string& p7Signature, std::string& msg) {
  return Pkcs7WithCert(b, certSN, kSigning, pkcs7::SetSignCert, pkcs7::P7SignB64, srcB64,
                       {Variant::I4(0)}, {Variant::I4(4)}, p7Signature, msg);
}

int32_t Pkcs7UnEnvelopB64(P11Control& b, const std::string& certSN, const std::string& envelopedB64,
                          std::string& b64data, std::string& msg) {
  return Pkcs7WithCert(b, certSN, kEncryption, pkcs7::SetDecryptCert, pkcs7::UnEnvelopB64,
                       envelopedB64, {}, {}, b64data, msg);
}

int32_t Pkcs7VerifyB64(P11Control& b, const std::string& p7Signature, int32_t& result,
                       std::string& msg) {
  result = 0;
  ObjectPtr p7;
  if (int32_t rc = wrap::Prepare(b, false, msg); rc != 0) return rc;
  auto args = Convert({p7Signature}, msg);
  if (!args) return -1;
  if (int32_t rc = NewPkcs7(b, p7, msg); rc != 0) return rc;
  return wrap::CallBool(b, p7, pkcs7::P7VerifyB64, std::move(*args), result, msg);
}

int32_t Pkcs7EnvelopB64(P11Control& b, const std::vector<std::string>& certs,
                        const std::string& srcB64, std::string& enveloped, std::string& msg) {
  enveloped.clear();
  ObjectPtr p7;
  if (int32_t rc = wrap::Prepare(b, false, msg); rc != 0) return rc;
  auto data = Convert({srcB64}, msg);
  if (!data) return -1;
  std::vector<Variant> recipients;
  for (const std::string& c : certs) {
    auto converted = Convert({c}, msg);
    if (!converted) return -1;
    recipients.push_back(std::move(converted->front()));
  }
  if (int32_t rc = NewPkcs7(b, p7, msg); rc != 0) return rc;
  // What clearing and adding answer is not looked at: the envelope call decides.
  std::string ignored;
  wrap::CallNone(b, p7, pkcs7::ClearCerts, {}, ignored);
  for (Variant& r : recipients) wrap::CallNone(b, p7, pkcs7::AddCert, {std::move(r)}, ignored);
  data->push_back(Variant::I4(0));
  return wrap::CallText(b, p7, pkcs7::EnvelopB64, std::move(*data), Enc::Cp, enveloped, msg);
}

}  // namespace plugins::p11::kl
