#include "mwservice/ws/handler/webseal/seals.h"

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/webseal/conventions.h"
#include "mwservice/ws/handler/webseal/records.h"
#include "mwservice/ws/handler/webseal/seal_info.h"

namespace mw::ws::handler::webseal {

namespace {

// The certificate of a seal that is signed with; a plug-in's seal has none.
Result<middleware::CertPtr> KeyCertOf(const seal::context::SealItem& item) {
  if (!item.Cert) return Fail(seal::context::NoKeyCertError(item));
  return item.Cert;
}

}  // namespace

std::string GetSealCount(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getSealCountResponse> {
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    MW_TRY_ASSIGN(auto&& holder, FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(auto&& items, ListAfresh(*env, *holder));
    getSealCountResponse r;
    r.count = static_cast<int32_t>(items.size());
    return r;
  });
}

std::string GetSealSn(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getSealSnResponse> {
    getSealSnRequest req;
    MW_TRY(Decode(ctx, req, "GetSealSn"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    MW_TRY_ASSIGN(auto&& holder, FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(auto&& items, ListAfresh(*env, *holder));
    if (req.index < 0 || static_cast<size_t>(req.index) >= items.size()) {
      return Fail("没有找到对应的印章");
    }
    getSealSnResponse r;
    r.sn = items[static_cast<size_t>(req.index)].SealSn;
    return r;
  });
}

std::string GetCert(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getCertResponse> {
    getCertRequest req;
    MW_TRY(Decode(ctx, req, "GetCert"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    MW_TRY_ASSIGN(auto&& holder, FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(auto&& item, KeptSeal(*env, *holder, req.sn));
    MW_TRY_ASSIGN(auto&& cert, KeyCertOf(item));
    getCertResponse r;
    r.cert = cert->GetCertB64();
    return r;
  });
}

std::string GetSealInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<json::Value> {
    getSealInfoRequest req;
    MW_TRY(Decode(ctx, req, "getSealInfo"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    MW_TRY_ASSIGN(auto&& holder, FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(auto&& item, KeptSeal(*env, *holder, req.sn));
    MW_TRY_ASSIGN(auto&& sealB64, holder->GetSeal(item));
    if (sealB64.empty()) return Fail("找不到印章");
    MW_TRY_ASSIGN(auto&& parsed, seal::asn1::ParseSealB64(sealB64));
    MW_TRY_ASSIGN(auto&& value, SealInfoValue(*parsed, req.name));
    return SealInfoReply(req.name, std::move(value));
  });
}

std::string Sign(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signResponse> {
    signRequest req;
    MW_TRY(Decode(ctx, req, "Sign"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    MW_TRY_ASSIGN(auto&& holder, FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(auto&& item, OnlineSeal(*env, *holder, req.sn));
    MW_TRY_ASSIGN(auto&& content, DecodeContent(req.content, req.encode));
    MW_TRY_ASSIGN(auto&& cert, KeyCertOf(item));
    const common::SignAlg alg = cert->IsSM2() ? common::kSignSM3_SM2 : common::kSignSHA256_RSA;
    MW_TRY_ASSIGN(auto&& sig, cert->SignString(crypto::AsBytes(content), alg));
    signResponse r;
    r.signature = std::move(sig);
    return r;
  });
}

std::string Reset(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    env->cleanSealCache();
    // Once per certificate, so an application shared by several is logged out as often.
    for (const auto& cert : middleware::GetCerts(middleware::CertKindSign)) {
      if (auto app = cert->GetApp()) (void)middleware::Logout(*app);
    }
    return Response{};
  });
}

std::string SignAndSealForResult(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<resultResponse> {
    signAndSealForResultRequest req;
    MW_TRY(Decode(ctx, req, "SignAndSealForResult"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    MW_TRY_ASSIGN(auto&& holder, FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(auto&& item, OnlineSeal(*env, *holder, req.sn));
    MW_TRY_ASSIGN(auto&& content, DecodeContent(req.content, req.encode));
    const seal::context::SignSealParam param;
    MW_TRY_ASSIGN(auto&& result,
                  holder->SignSealSignature(item, crypto::AsBytes(content), &param, nullptr));
    resultResponse r;
    r.result = std::move(result);
    return r;
  });
}

}  // namespace mw::ws::handler::webseal
