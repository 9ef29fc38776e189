#include "mwservice/ws/context/verify/local_verify_context.h"

#include "mwservice/common/base64.h"
#include "mwservice/middleware/certificate.h"

namespace mw::context {

namespace {

constexpr const char* kNoCertCheck = "本地验证环境未配置证书验证";

}  // namespace

Status LocalVerifyContext::VerifyCert(std::string_view cert, int) {
  auto c = middleware::ParseCertificateB64(cert);
  if (!c) return Fail(c.error());
  return Fail(kNoCertCheck);
}

Status LocalVerifyContext::VerifyCertAtTime(std::string_view cert, int64_t) {
  return VerifyCert(cert, 1);
}

Status LocalVerifyContext::VerifyCertSign(ByteView data, std::string_view cert,
                                          std::string_view signature, int signAlg, int verifyType) {
  if (auto st = VerifySign(data, cert, signature, signAlg); !st) return st;
  return VerifyCert(cert, verifyType);
}

Status LocalVerifyContext::VerifySign(ByteView data, std::string_view cert,
                                      std::string_view signature, int signAlg) {
  auto c = middleware::ParseCertificateB64(cert);
  if (!c) return Fail(c.error());
  return c->VerifySignString(data, signature, signAlg);
}

Status LocalVerifyContext::VerifySignHash(ByteView hash, std::string_view cert,
                                          std::string_view signature, int signAlg) {
  auto c = middleware::ParseCertificateB64(cert);
  if (!c) return Fail(c.error());
  auto sig = common::Base64Decode(signature);
  if (!sig) return Fail(sig.error());
  ByteView der(reinterpret_cast<const uint8_t*>(sig->data()), sig->size());
  return c->VerifySignHash(hash, der, signAlg);
}

}  // namespace mw::context
