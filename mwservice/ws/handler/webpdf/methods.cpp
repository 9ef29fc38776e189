#include "mwservice/ws/handler/webpdf/methods.h"

#include <memory>
#include <utility>

#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/seal/manager/context_holder.h"
#include "mwservice/ws/handler/sealapi/conventions.h"
#include "mwservice/ws/handler/sealapi/signing.h"
#include "mwservice/ws/handler/webpdf/webpdf_env.h"

namespace mw::ws::handler::webpdf {

namespace {

constexpr char kInitFailure[] = "初始化签章环境失败";
constexpr char kBadRequest[] = "请求参数错误";
constexpr char kNoSeal[] = "还未选择印章";

// A failure in the set's own form.
std::string Failure(const RequestContext& ctx, const Error& err) {
  selectStampResponse r;
  r.error = err.What();
  return kit::Reply(ctx, r);
}

// Runs a method body and answers its reply record, or its failure in the set's form.
template <class F>
std::string AnswerPdf(const RequestContext& ctx, F&& body) {
  auto r = body();
  if (!r) return Failure(ctx, r.error());
  return kit::Reply(ctx, *r);
}

// The environment's web-PDF part and its context in the seal manager; any miss is the one
// failure a page gets for a context that is not there.
struct WebPdfContext {
  WebPdfEnv* env = nullptr;
  std::shared_ptr<seal::manager::SealContextHolder> holder;
};

Result<WebPdfContext> FindWebPdfContext(const RequestContext& ctx) {
  WebPdfContext c;
  c.env = WebPdf(ctx);
  if (!c.env) return Fail(kInitFailure);
  auto holder = sealapi::FindContext(ctx, c.env->Context(), "", sealapi::ContextMiss::NotFound);
  if (!holder) return Fail(kInitFailure);
  c.holder = std::move(*holder);
  return c;
}

// What SealHash signs with, found and checked before the verifiers are looked up.
struct HashSigning {
  WebPdfContext context;
  std::shared_ptr<const seal::context::SealItem> item;
  std::string hash;
};

Result<HashSigning> PrepareHashSigning(RequestContext& ctx, sealHashRequest& req) {
  if (!kit::DecodeParam(ctx, req)) return Fail(kBadRequest);
  if (req.hash.empty()) return Fail(kBadRequest);
  HashSigning s;
  MW_TRY_ASSIGN(s.context, FindWebPdfContext(ctx));
  s.item = s.context.env->Selected();
  if (!s.item) return Fail(kNoSeal);
  MW_TRY_ASSIGN(s.hash, common::Base64Decode(req.hash));
  return s;
}

}  // namespace

seal::asn1::SignatureExtInfo GetSignatureExtInfo(const std::string& context,
                                                 std::span<const uint8_t> hash) {
  return sealapi::GetSignatureExtInfo(context, hash, sealapi::signSealHashRequest{});
}

std::string SelectStamp(RequestContext& ctx) {
  return AnswerPdf(ctx, [&]() -> Result<selectStampResponse> {
    MW_TRY_ASSIGN(auto&& c, FindWebPdfContext(ctx));
    MW_TRY_ASSIGN(auto&& item, c.holder->SelectSeal(nullptr));
    selectStampResponse r;
    MW_TRY_ASSIGN(r.stamp, c.holder->GetSeal(item));
    r.success = true;
    r.isSM2 = item.Cert && item.Cert->IsSM2() ? "1" : "0";
    // Only a seal that could be read replaces the one chosen before.
    c.env->Select(std::move(item));
    return r;
  });
}

std::string SealHash(RequestContext& ctx) {
  sealHashRequest req;
  auto s = PrepareHashSigning(ctx, req);
  if (!s) return Failure(ctx, s.error());
  // An unknown verifier is the one failure answered as the other sets answer theirs.
  auto verifiers = sealapi::Verifiers(ctx, req.certVerify, req.sealVerify);
  if (!verifiers) return kit::ErrorReply(ctx, verifiers.error());
  return AnswerPdf(ctx, [&]() -> Result<sealHashResponse> {
    const auto hash = crypto::AsBytes(s->hash);
    const seal::asn1::SignatureExtInfo ext = GetSignatureExtInfo(s->context.env->Context(), hash);
    const seal::context::SignSealParam param;
    sealHashResponse r;
    MW_TRY_ASSIGN(r.result, s->context.holder->SignSealHash(*s->item, hash, ext, &param,
                                                            sealapi::OrNull(*verifiers)));
    r.success = true;
    return r;
  });
}

const kit::MethodSet& WebPdfMethods() {
  static const kit::MethodSet set{
      // In the order of the method table.
      {
          {"SelectStamp", SelectStamp},
          {"SealHash", SealHash},
      },
      {},
      {"SelectStamp"},
  };
  return set;
}

Status RegisterMethods(HandlerMap& table) { return kit::RegisterSet(table, WebPdfMethods()); }

}  // namespace mw::ws::handler::webpdf
