// Wrappers that sign, verify, digest, encrypt and decrypt, and make and open PKCS#7 messages.
#include <new>

#include "plugins/frame/base64.h"
#include "plugins/p11/helpers.h"
#include "plugins/p11/text.h"
#include "plugins/p11/wrap_common.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::wrap {
namespace {

// SignB64's digest choice for a certificate: 1 (SHA-1) for RSA keys, 2 (SM3) for the others.
int32_t DigestChoice(P11Control& b, const ObjectPtr& cert, int32_t& choice, std::string& msg) {
  int32_t rsa = 0;
  int32_t rc = CallBool(b, cert, cert::IsRSA, {}, rsa, msg);
  choice = rsa == -1 ? 1 : 2;
  return rc;
}

// A fresh PKCS#7 object for one call.
int32_t NewPkcs7(P11Control& b, bool refresh, ObjectPtr& p7, std::string& msg) {
  if (int32_t rc = Prepare(b, refresh, msg); rc != 0) return rc;
  return CallObject(b, b.control, control::CreatePKCS7, {}, p7, msg);
}

}  // namespace

int32_t SignText(P11Control& b, const std::string& text, std::string& signature, std::string& msg) {
  return OnCertText(b, true, Sel::Sign, cert::SignText, {Text(text), Variant::I4(1)}, Enc::Cp,
                    signature, msg);
}

int32_t SignB64(P11Control& b, const std::string& dataB64, std::string& signature,
                std::string& msg) {
  return OnCertText(b, true, Sel::Sign, cert::SignB64, {Text(dataB64), Variant::I4(1)}, Enc::Cp,
                    signature, msg);
}

int32_t SignLargeDataB64(P11Control& b, const std::string& packetB64, int32_t count, int32_t index,
                         std::string& signature, std::string& msg) {
  signature.clear();
  if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
  if (index < 0 || index >= count || packetB64.empty()) return Refuse(u"大数据签名参数错误", msg);
  if (index == 0) b.packets.clear();
  if (static_cast<size_t>(index) != b.packets.size()) return Refuse(u"大数据签名参数错误", msg);
  b.packets.push_back(packetB64);
  if (index != count - 1) return 0;
  std::string whole;
  try {
    auto joined = JoinPackets(b.packets);
    if (!joined) return Refuse(u"解析大数据签名数据错误", msg);
    whole = frame::Base64Encode(*joined);
  } catch (const std::bad_alloc&) {
    return Refuse(u"内存错误", msg);
  }
  // A resent last piece finds the count passed and is refused all the same: the pieces are
  // of no further use.
  b.packets.clear();
  b.packets.shrink_to_fit();
  return OnCertText(b, false, Sel::Sign, cert::SignB64, {Text(whole), Variant::I4(1)}, Enc::Cp,
                    signature, msg);
}

int32_t UnUISign(P11Control& b, const std::string& dataB64, const std::string& certSN,
                 std::string& signature, std::string& msg) {
  signature.clear();
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  if (dataB64.empty() || certSN.empty()) return Refuse(u"参数不正确", msg);
  ObjectPtr cert;
  int32_t choice = 0;
  if (int32_t rc = SignCertBySN(b, certSN, cert, msg); rc != 0) return rc;
  if (int32_t rc = DigestChoice(b, cert, choice, msg); rc != 0) return rc;
  std::string ignored;
  CallNone(b, cert, cert::SetNoUI, {Variant::Bool(true)}, ignored);
  const int32_t rc = CallText(b, cert, cert::SignB64, {Text(dataB64), Variant::I4(choice)}, Enc::Cp,
                              signature, msg);
  CallNone(b, cert, cert::SetNoUI, {Variant::Bool(false)}, ignored);
  return rc;
}

int32_t Digest(P11Control& b, const std::string& dataB64, const std::string& certSN,
               const std::string& name, std::string& digest, std::string& digestName,
               std::string& msg) {
  digest.clear();
  digestName.clear();
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  if (dataB64.empty()) return Refuse(u"参数不正确", msg);
  int32_t choice = 0;
  if (certSN.empty()) {
    if (name == "sm3") {
      choice = 2;
    } else if (name == "sha1") {
      choice = 1;
    } else {
      return Refuse(u"参数不正确", msg);
    }
  } else {
    ObjectPtr cert;
    if (int32_t rc = SignCertBySN(b, certSN, cert, msg); rc != 0) return rc;
    if (int32_t rc = DigestChoice(b, cert, choice, msg); rc != 0) return rc;
  }
  const int32_t rc = CallText(b, b.utility, utility::Digest, {Text(dataB64), Variant::I4(choice)},
                              Enc::Cp, digest, msg);
  if (rc == 0) digestName = choice == 2 ? "sm3" : "sha1";
  return rc;
}

int32_t VerifySignatureB64(P11Control& b, const std::string& dataB64, const std::string& signature,
                           std::string& msg) {
  return OnCert(b, true, Sel::Sign, cert::VerifySignatureB64,
                {Text(dataB64), Text(signature), Variant::I4(1)}, msg);
}

int32_t VerifySignatureB64FromCertB64(P11Control& b, const std::string& certB64,
                                      const std::string& dataB64, const std::string& signature,
                                      std::string& msg) {
  ObjectPtr cert;
  if (int32_t rc = CertOfB64(b, certB64, cert, msg); rc != 0) return rc;
  return CallNone(b, cert, cert::VerifySignatureB64,
                  {Text(dataB64), Text(signature), Variant::I4(1)}, msg);
}

int32_t EncryptB64(P11Control& b, const std::string& dataB64, std::string& out, std::string& msg) {
  return OnCertText(b, true, Sel::Encrypt, cert::EncryptB64, {Text(dataB64)}, Enc::Cp, out, msg);
}

int32_t DecryptB64(P11Control& b, const std::string& dataB64, std::string& out, std::string& msg) {
  return OnCertText(b, true, Sel::Encrypt, cert::DecryptB64, {Text(dataB64)}, Enc::Cp, out, msg);
}

int32_t P7SignB64(P11Control& b, const std::string& dataB64, std::string& out, std::string& msg) {
  out.clear();
  ObjectPtr p7;
  if (int32_t rc = NewPkcs7(b, true, p7, msg); rc != 0) return rc;
  // A signing certificate is chosen on every call, whichever is kept.
  if (int32_t rc = b.SelectSignCert(msg); rc != 0) return rc;
  if (int32_t rc = CallNone(b, p7, pkcs7::SetSignCert, {Variant::Object(b.signCert)}, msg);
      rc != 0) {
    return rc;
  }
  return CallText(b, p7, pkcs7::P7SignB64, {Variant::I4(0), Text(dataB64), Variant::I4(4)}, Enc::Cp,
                  out, msg);
}

int32_t P7VerifyB64(P11Control& b, const std::string& p7B64, int32_t& result, std::string& msg) {
  result = 0;
  ObjectPtr p7;
  if (int32_t rc = NewPkcs7(b, false, p7, msg); rc != 0) return rc;
  return CallBool(b, p7, pkcs7::P7VerifyB64, {Text(p7B64)}, result, msg);
}

int32_t EnvelopB64(P11Control& b, const std::string& dataB64,
                   const std::vector<std::string>& certsB64, std::string& out, std::string& msg) {
  out.clear();
  ObjectPtr p7;
  if (int32_t rc = NewPkcs7(b, false, p7, msg); rc != 0) return rc;
  if (int32_t rc = CallNone(b, p7, pkcs7::ClearCerts, {}, msg); rc != 0) return rc;
  for (const auto& c : certsB64) {
    if (int32_t rc = CallNone(b, p7, pkcs7::AddCert, {Text(c)}, msg); rc != 0) return rc;
  }
  return CallText(b, p7, pkcs7::EnvelopB64, {Text(dataB64), Variant::I4(0)}, Enc::Cp, out, msg);
}

int32_t UnEnvelopB64(P11Control& b, const std::string& dataB64, std::string& out,
                     std::string& msg) {
  out.clear();
  ObjectPtr p7;
  if (int32_t rc = NewPkcs7(b, true, p7, msg); rc != 0) return rc;
  // An encryption certificate is chosen on every call, whichever is kept.
  if (int32_t rc = b.SelectCryptCert(msg); rc != 0) return rc;
  if (int32_t rc = CallNone(b, p7, pkcs7::SetDecryptCert, {Variant::Object(b.encryptCert)}, msg);
      rc != 0) {
    return rc;
  }
  return CallText(b, p7, pkcs7::UnEnvelopB64, {Text(dataB64)}, Enc::Cp, out, msg);
}

int32_t GenerateFileKeyB64(P11Control& b, std::string& key, std::string& msg) {
  key.clear();
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  return CallText(b, b.utility, utility::GenerateFileKeyB64, {}, Enc::Cp, key, msg);
}

int32_t EncryptFile(P11Control& b, const std::string& key, const std::string& src,
                    const std::string& dst, std::string& msg) {
  return OnUtility(b, utility::EncryptFile, {Text(key), Text(src), Text(dst)}, msg);
}

int32_t DecryptFile(P11Control& b, const std::string& key, const std::string& src,
                    const std::string& dst, std::string& msg) {
  return OnUtility(b, utility::DecryptFile, {Text(key), Text(src), Text(dst)}, msg);
}

}  // namespace plugins::p11::wrap
