#include "mwservice/ws/handler/webseal/verify.h"

#include <optional>
#include <utility>

#include "mwservice/common/data.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/seal/asn1/seal_fields.h"
#include "mwservice/seal/asn1/signature_formats.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/webseal/conventions.h"
#include "mwservice/ws/handler/webseal/records.h"
#include "mwservice/ws/handler/webseal/seal_info.h"

namespace mw::ws::handler::webseal {

namespace {

// The hand-sign picture of a P7 signature, else its text-sign picture, else the error of
// the latter.
Result<std::vector<uint8_t>> PictureOf(const seal::asn1::SignatureParser& sig) {
  const auto* p7 = dynamic_cast<const seal::asn1::SignatureP7*>(&sig);
  if (!p7) return Fail("签章结果格式必须是P7");
  if (auto hand = p7->GetHandSignPic()) return hand;
  return p7->GetTextSignPic();
}

// The picture bytes of a base64 seal, in base64.
Result<std::string> SealPicture(const std::string& sealB64) {
  MW_TRY_ASSIGN(auto&& parsed, seal::asn1::ParseSealB64(sealB64));
  return seal::asn1::Base64(parsed->GetPictureInfo().Data);
}

// Steps 3 to 8 of a verification: everything that fails before the check itself leaves the
// kept state; the check's outcome is kept, not answered.
Status VerifyAndKeep(const RequestContext& ctx, WebSealEnv& env,
                     const verifyAndShowSealWithResultRequest& req) {
  MW_TRY_ASSIGN(auto&& holder, FindWebSealContext(ctx, env));
  MW_TRY_ASSIGN(auto&& content, DecodeContent(req.content, req.encode));
  MW_TRY_ASSIGN(auto&& sig, seal::asn1::ParseSignatureB64(req.result));
  std::string sealB64;
  std::optional<std::string> picture;
  if (auto s = sig->GetSeal()) {
    sealB64 = std::move(*s);
  } else if (sig->GetFormatType() != "P7") {
    return Fail(std::move(s).error());
  } else {
    MW_TRY_ASSIGN(auto&& pic, PictureOf(*sig));
    picture = seal::asn1::Base64(pic);
  }
  Status checked = holder->VerifySealSignature(req.result, crypto::AsBytes(content), nullptr);
  env.SetVerification(checked ? std::nullopt : std::optional<Error>(checked.error()),
                      std::move(sealB64), std::move(picture));
  return {};
}

}  // namespace

std::string GetCurrentSealInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<json::Value> {
    getCurrentSealInfoRequest req;
    MW_TRY(Decode(ctx, req, "GetCurrentSealInfo"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    const std::string current = env->LastVerification().currentSeal;
    if (current.empty()) return Fail("未设置签章");
    MW_TRY(FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(auto&& parsed, seal::asn1::ParseSealB64(current));
    MW_TRY_ASSIGN(auto&& value, SealInfoValue(*parsed, req.name));
    return SealInfoReply(req.name, std::move(value));
  });
}

std::string GetVerifyResult(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getVerifyResultResponse> {
    getVerifyResultRequest req;
    MW_TRY(Decode(ctx, req, "GetVerifyResult"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    getVerifyResultResponse r;
    r.result = env->LastVerification().lastError ? -1 : 0;
    return r;
  });
}

std::string GetVerifyResultMessage(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getVerifyResultMessageResponse> {
    getVerifyResultRequest req;
    MW_TRY(Decode(ctx, req, "GetVerifyResultMessage"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    getVerifyResultMessageResponse r;
    if (auto err = env->LastVerification().lastError) r.msg = err->message;
    return r;
  });
}

std::string VerifyAndShowSealWithResult(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    verifyAndShowSealWithResultRequest req;
    MW_TRY(Decode(ctx, req, "VerifyAndShowSealWithResult"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    const bool piece = !req.subPacketCnt.empty() && !req.curPacketIndex.empty();
    if (req.content.empty() || req.result.empty()) {
      if (piece) env->DropUpload();
      return Fail(kit::ParamError());
    }
    if (piece) {
      MW_TRY_ASSIGN(auto&& joined, env->TakePiece(std::move(req)));
      if (!joined) return Response{};
      req = std::move(*joined);
    }
    MW_TRY(VerifyAndKeep(ctx, *env, req));
    return Response{};
  });
}

std::string GetVerifySealPic(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<verifySealPicResponse> {
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    Verification v = env->LastVerification();
    verifySealPicResponse r;
    if (v.currentSeal.empty()) {
      if (v.verifiedPic.empty()) return Fail("未设置签章或手写签批");
      r.verifysealpic = std::move(v.verifiedPic);
      return r;
    }
    MW_TRY(FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(r.verifysealpic, SealPicture(v.currentSeal));
    return r;
  });
}

std::string GetHandSignPicFromResult(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<verifySealPicResponse> {
    getHandSignPicFromResultRequest req;
    MW_TRY(Decode(ctx, req, "GetHandSignPicFromResult"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    MW_TRY(FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(auto&& sig, seal::asn1::ParseSignatureB64(req.sealresult));
    MW_TRY_ASSIGN(auto&& pic, PictureOf(*sig));
    verifySealPicResponse r;
    r.verifysealpic = seal::asn1::Base64(pic);
    return r;
  });
}

std::string VerifyHandSign(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    verifyHandSignRequest req;
    MW_TRY(Decode(ctx, req, "VerifyHandSign"));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    MW_TRY_ASSIGN(auto&& holder, FindWebSealContext(ctx, *env));
    MW_TRY_ASSIGN(auto&& content, DecodeContent(req.content, 1));
    MW_TRY(holder->VerifySealSignature(req.sealresult, crypto::AsBytes(content), nullptr));
    return Response{};
  });
}

}  // namespace mw::ws::handler::webseal
