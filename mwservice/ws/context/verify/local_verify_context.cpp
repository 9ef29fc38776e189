#include "mwservice/ws/context/verify/local_verify_context.h"

#include <chrono>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"

namespace mw::ws::context::verify {

namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Status LocalVerifyContext::Verify(std::string_view cert, int64_t time) const {
  static const middleware::CertChains none;
  return middleware::VerifyCertWithChains(cert, time, c_ ? c_->chains : none);
}

Status LocalVerifyContext::VerifyCert(std::string_view cert, int) { return Verify(cert, Now()); }

Status LocalVerifyContext::VerifyCertAtTime(std::string_view cert, int64_t time) {
  return Verify(cert, time);
}

Status LocalVerifyContext::VerifyCertSign(ByteView data, std::string_view cert,
                                          std::string_view signature, int signAlg, int) {
  MW_TRY(VerifySign(data, cert, signature, signAlg));
  return Verify(cert, Now());
}

Status LocalVerifyContext::VerifySign(ByteView data, std::string_view cert,
                                      std::string_view signature, int signAlg) {
  MW_TRY_ASSIGN(auto&& c, middleware::ParseCertificateB64(cert));
  return c.VerifySignString(data, signature, signAlg);
}

Status LocalVerifyContext::VerifySignHash(ByteView hash, std::string_view cert,
                                          std::string_view signature, int signAlg) {
  MW_TRY_ASSIGN(auto&& c, middleware::ParseCertificateB64(cert));
  MW_TRY_ASSIGN(auto&& sig, common::Base64Decode(signature));
  ByteView der(reinterpret_cast<const uint8_t*>(sig.data()), sig.size());
  return c.VerifySignHash(hash, der, signAlg);
}

}  // namespace mw::ws::context::verify
