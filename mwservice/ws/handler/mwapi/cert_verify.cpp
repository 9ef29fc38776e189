#include "mwservice/ws/handler/mwapi/cert_verify.h"

#include <chrono>
#include <memory>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/kit/wall_clock.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "platform/clock.h"

namespace mw::ws::handler::mwapi {

namespace {

// A non-empty name: that verification context; an empty one: the configured default. There
// is no local fallback: a page that asks for a certificate check must get a real one.
Result<std::shared_ptr<context::VerifyContext>> ChooseVerifyContext(const RequestContext& ctx,
                                                                    std::string_view name) {
  return Mw(ctx).contexts->GetVerify(name);
}

int VerifyTypeOf(int32_t asked) { return asked == 0 ? 1 : asked; }

std::string_view AsText(const middleware::Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

std::string VerifyCert(RequestContext& ctx) {
  verifyCertRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  auto vc = ChooseVerifyContext(ctx, req.context);
  if (!vc) return kit::ErrorReply(ctx, vc.error());
  if (auto st = (*vc)->VerifyCert(req.cert, VerifyTypeOf(req.verifyType)); !st) {
    return kit::ErrorReply(ctx, st.error());
  }
  return kit::OkReply();
}

std::string VerifyCertAtTime(RequestContext& ctx) {
  verifyCertAtTimeRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  int64_t at = std::chrono::system_clock::to_time_t(platform::Now());
  if (!req.time.empty()) {
    auto t = kit::ParseLocalTime(req.time);
    if (!t) return kit::ErrorReply(ctx, t.error());
    at = *t;
  }
  auto vc = ChooseVerifyContext(ctx, req.context);
  if (!vc) return kit::ErrorReply(ctx, vc.error());
  if (auto st = (*vc)->VerifyCertAtTime(req.cert, at); !st) return kit::ErrorReply(ctx, st.error());
  return kit::OkReply();
}

std::string VerifyCertSign(RequestContext& ctx) {
  verifyCertSignRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  auto data = common::GetData(req.data, req.dataFormat, req.charset);
  if (!data) return kit::ErrorReply(ctx, data.error());
  auto vc = ChooseVerifyContext(ctx, req.context);
  if (!vc) return kit::ErrorReply(ctx, vc.error());
  // The request names no algorithm: the certificate's key decides.
  auto cert = middleware::ParseCertificateB64(req.cert);
  if (!cert) return kit::ErrorReply(ctx, cert.error());
  const int signAlg = cert->IsSM2() ? common::kSignSM3_SM2 : common::kSignSHA256_RSA;
  if (auto st = (*vc)->VerifyCertSign(crypto::AsBytes(*data), req.cert, req.signature, signAlg,
                                      VerifyTypeOf(req.verifyType));
      !st) {
    return kit::ErrorReply(ctx, st.error());
  }
  return kit::OkReply();
}

std::string CertEncrypt(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<certEncryptResponse> {
    certEncryptRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& data, common::GetData(req.data, req.dataFormat, req.charset));
    MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(req.cert));
    MW_TRY_ASSIGN(auto&& cipher,
                  cert.EncryptWithFormat(crypto::AsBytes(data),
                                         req.cipherFormat.empty() ? "asn1" : req.cipherFormat));
    certEncryptResponse r;
    r.encryptData = common::Base64Encode(AsText(cipher));
    return r;
  });
}

std::string CertDecrypt(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<certDecryptResponse> {
    certDecryptRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cert, kit::getCryptCertBySn(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& cipher, common::Base64Decode(req.encryptData));
    if (!req.password.empty()) {
      auto app = cert->GetApp();
      if (!app) return Fail(middleware::MError(middleware::ErrDevice));
      MW_TRY(middleware::Login(*app, req.password));
    }
    MW_TRY_ASSIGN(auto&& plain, cert->Decrypt(crypto::AsBytes(cipher)));
    MW_TRY_ASSIGN(auto&& text, common::ToData(AsText(plain), req.dataFormat, req.charset));
    certDecryptResponse r;
    r.data = std::move(text);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
