#include "mwservice/ws/handler/sealapi/verify.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/wall_clock.h"
#include "mwservice/ws/handler/sealapi/conventions.h"
#include "platform/clock.h"

namespace mw::ws::handler::sealapi {

namespace {

constexpr std::string_view kVerifyCert = "VerifyCert";
constexpr std::string_view kVerifySeal = "VerifySeal";
constexpr std::string_view kVerifySealSignature = "VerifySealSignature";
constexpr std::string_view kVerifySignSeal = "VerifySignSeal";

// The context a check runs on, with the verifiers the request names.
struct Checker {
  std::shared_ptr<seal::manager::SealContextHolder> holder;
  std::optional<seal::context::VerifyProviders> named;  // none: the context's own

  seal::manager::SealContextHolder* operator->() const { return holder.get(); }
  const seal::context::VerifyProviders* providers() const { return OrNull(named); }
};

// The context is looked up first, answered as miss says when there is none.
Result<Checker> CheckerOf(const RequestContext& ctx, const std::string& context,
                          std::string_view label, ContextMiss miss, const std::string& certVerify,
                          const std::string& sealVerify) {
  Checker c;
  MW_TRY_ASSIGN(c.holder, FindContext(ctx, context, label, miss));
  MW_TRY_ASSIGN(c.named, Verifiers(ctx, certVerify, sealVerify));
  return c;
}

// A failure the method logs before it answers it; with an empty label, one it does not log.
template <class R>
R Logged(std::string_view label, R r) {
  if (!r && !label.empty()) LogFailure(label, r.error());
  return r;
}

// A time of the request read by parse; an empty text is the present moment.
Result<seal::context::Time> TimeOf(const std::string& text,
                                   Result<int64_t> (*parse)(std::string_view)) {
  if (text.empty()) return platform::Now();
  MW_TRY_ASSIGN(int64_t seconds, parse(text));
  return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds));
}

// A seal signature over the hash when one is given, else over the data when given, else on
// its own. A hash or data that cannot be read is logged under logLabel.
Status VerifySignatureOver(const Checker& on, const std::string& signature, const std::string* hash,
                           const std::string* data, const std::string& dataFormat,
                           const std::string& charset, std::string_view logLabel) {
  if (hash) {
    MW_TRY_ASSIGN(auto&& bytes, Logged(logLabel, common::Base64Decode(*hash)));
    return on->VerifySealSignatureHash(signature, crypto::AsBytes(bytes), on.providers());
  }
  std::string bytes;
  if (data) {
    MW_TRY_ASSIGN(bytes, Logged(logLabel, common::GetData(*data, dataFormat, charset)));
  }
  return on->VerifySealSignature(signature, crypto::AsBytes(bytes), on.providers());
}

// One SignSeal result over its data, with the verifiers of those names.
Status VerifySignSealOf(const RequestContext& ctx, seal::manager::SealContextHolder& holder,
                        const signSealData& item, const std::string& dataFormat,
                        const std::string& charset, const std::string& certVerify,
                        const std::string& sealVerify) {
  MW_TRY_ASSIGN(auto&& data, common::GetData(item.data, dataFormat, charset));
  seal::context::SignSealResult result;
  result.Cert = item.cert;
  result.Signature = item.signature;
  result.Seal = item.seal;
  result.TimeStamp = item.timeStamp;
  result.SignAlg = item.signAlg;
  // Unlike the times of VerifyCert and VerifySeal, a sign time is written in UTC.
  MW_TRY_ASSIGN(result.SignTime, TimeOf(item.signTime, kit::ParseUtcTime));
  MW_TRY_ASSIGN(auto&& providers, Verifiers(ctx, certVerify, sealVerify));
  return holder.VerifySignSeal(result, crypto::AsBytes(data), OrNull(providers));
}

}  // namespace

std::string VerifyCert(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    verifyCertRequest req;
    MW_TRY(Decode(ctx, req, kVerifyCert));
    MW_TRY_ASSIGN(Checker on, CheckerOf(ctx, req.context, kVerifyCert,
                                        ContextMiss::LoggedInitFailure, req.certVerify, ""));
    MW_TRY_ASSIGN(seal::context::Time at, TimeOf(req.time, kit::ParseLocalTime));
    MW_TRY(Logged(kVerifyCert, on->VerifyCert(req.cert, at, on.providers())));
    return Response{};
  });
}

std::string VerifySeal(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    verifySealRequest req;
    MW_TRY(Decode(ctx, req, kVerifySeal));
    MW_TRY_ASSIGN(Checker on,
                  CheckerOf(ctx, req.context, kVerifySeal, ContextMiss::LoggedInitFailure,
                            req.certVerify, req.sealVerify));
    MW_TRY_ASSIGN(seal::context::Time at, TimeOf(req.time, kit::ParseLocalTime));
    Status st;
    if (!kit::Missing(req.seal)) {
      st = on->VerifySeal(req.seal, req.cert, at, on.providers());
    } else if (!kit::Missing(req.sealSn)) {
      st = on->VerifySealBySn(req.sealSn, at, on.providers());
    } else {
      return Fail(kit::ParamError());
    }
    MW_TRY(Logged(kVerifySeal, std::move(st)));
    return Response{};
  });
}

std::string VerifySealSignature(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    verifySealSignatureRequest req;
    MW_TRY(Decode(ctx, req, kVerifySealSignature));
    MW_TRY_ASSIGN(Checker on,
                  CheckerOf(ctx, req.context, kVerifySealSignature, ContextMiss::LoggedNotFound,
                            req.certVerify, req.sealVerify));
    // The check itself answers its error without a log line.
    MW_TRY(VerifySignatureOver(on, req.sealSignature, kit::Missing(req.hash) ? nullptr : &req.hash,
                               kit::Missing(req.data) ? nullptr : &req.data, req.dataFormat,
                               req.charset, kVerifySealSignature));
    return Response{};
  });
}

std::string VerifySealSignatureBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<verifyBatchResponse> {
    verifySealSignatureBatchRequest req;
    MW_TRY(Decode(ctx, req, "verifySealSignatureBatchRequest"));
    if (req.sealSignature.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(Checker on,
                  CheckerOf(ctx, req.context, kVerifySealSignature, ContextMiss::LoggedNotFound,
                            req.certVerify, req.sealVerify));
    const size_t n = req.sealSignature.size();
    const bool byHash = !req.hash.empty();
    const bool byData = !byHash && !req.data.empty();
    if ((byHash && req.hash.size() != n) || (byData && req.data.size() != n)) {
      return Fail(kit::ParamError());
    }
    verifyBatchResponse r;
    r.result.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      r.result.push_back(kit::VerifyResultOf(
          VerifySignatureOver(on, req.sealSignature[i], byHash ? &req.hash[i] : nullptr,
                              byData ? &req.data[i] : nullptr, req.dataFormat, req.charset, "")));
    }
    return r;
  });
}

std::string VerifySignSeal(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    verifySignSealRequest req;
    MW_TRY(Decode(ctx, req, kVerifySignSeal));
    MW_TRY_ASSIGN(auto holder,
                  FindContext(ctx, req.context, kVerifySignSeal, ContextMiss::LoggedInitFailure));
    MW_TRY(VerifySignSealOf(ctx, *holder, req, req.dataFormat, req.charset, req.certVerify,
                            req.sealVerify));
    return Response{};
  });
}

// Each item is read and checked on its own, verifiers included; an empty sign time is the
// present moment here too, so an item without time stamp checks as VerifySignSeal does.
std::string VerifySignSealBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<verifyBatchResponse> {
    verifySignSealBatchRequest req;
    MW_TRY(Decode(ctx, req, kVerifySignSeal));
    if (req.signSealData.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto holder,
                  FindContext(ctx, req.context, kVerifySignSeal, ContextMiss::LoggedInitFailure));
    verifyBatchResponse r;
    r.result.reserve(req.signSealData.size());
    for (const auto& item : req.signSealData) {
      r.result.push_back(kit::VerifyResultOf(VerifySignSealOf(
          ctx, *holder, item, req.dataFormat, req.charset, req.certVerify, req.sealVerify)));
    }
    return r;
  });
}

}  // namespace mw::ws::handler::sealapi
