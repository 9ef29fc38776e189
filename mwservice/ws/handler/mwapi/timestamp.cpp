#include "mwservice/ws/handler/mwapi/timestamp.h"

#include <cstdio>
#include <memory>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/timestamp/timestamp.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/context/timestamping/timestamp_context.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/mwapi/name_tables.h"

namespace mw::ws::handler::mwapi {

namespace {

using TimeStampPtr = std::shared_ptr<context::TimeStampContext>;

// A named time-stamp context, or the configured default.
Result<TimeStampPtr> ContextForObtaining(const RequestContext& ctx, std::string_view name) {
  return Mw(ctx).contexts->GetTimeStamp(name);
}

// The same, but without a default a local check stands in: it reads the token's signature
// and imprint and cannot obtain anything.
Result<TimeStampPtr> ContextForChecking(const RequestContext& ctx, std::string_view name) {
  auto c = ContextForObtaining(ctx, name);
  if (c || !name.empty()) return c;
  config::TsConfig local;
  local.hashAlg = "SM3";
  return std::make_shared<context::timestamping::TsTimeStampContext>("default-timestamp", local);
}

Result<int> DigestOf(const context::TimeStampContext& c, std::string_view hashAlg) {
  if (hashAlg.empty()) return c.GetDefaultHashAlg();
  MW_TRY_ASSIGN(auto&& alg, getDigestAlg(hashAlg));
  return static_cast<int>(alg);
}

// What one time-stamp covers: decoded data, or else a digest.
struct Covered {
  bool isHash = false;
  std::string bytes;
};

Result<Covered> DecodeData(std::string_view data, std::string_view format,
                           std::string_view charset) {
  MW_TRY_ASSIGN(auto&& d, common::GetData(data, format, charset));
  return Covered{false, std::move(d)};
}

Result<Covered> DecodeHash(std::string_view hashB64) {
  MW_TRY_ASSIGN(auto&& h, common::Base64Decode(hashB64));
  return Covered{true, std::move(h)};
}

Result<std::string> Obtain(context::TimeStampContext& c, const Covered& what, int alg,
                           bool hasCert) {
  auto bytes = crypto::AsBytes(what.bytes);
  return what.isHash ? c.SignTimeStampHash(bytes, alg, hasCert)
                     : c.SignTimeStamp(bytes, alg, hasCert);
}

Status Check(context::TimeStampContext& c, std::string_view timeStamp, const Covered& what,
             std::string_view cert, int alg) {
  auto bytes = crypto::AsBytes(what.bytes);
  return what.isHash ? c.VerifySignTimeStampHash(timeStamp, bytes, cert, alg)
                     : c.VerifySignTimeStamp(timeStamp, bytes, cert, alg);
}

std::string LocalTimeOf(const common::der::Time& t) {
  const common::der::Time l = t.ToLocalZone();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", l.year, l.month, l.day, l.hour,
                l.minute, l.second);
  return buf;
}

}  // namespace

std::string SignTimeStamp(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signTimeStampResponse> {
    signTimeStampRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    // The context first: a missing default is reported even for an empty request.
    MW_TRY_ASSIGN(auto&& tsa, ContextForObtaining(ctx, req.context));
    MW_TRY_ASSIGN(auto&& alg, DigestOf(*tsa, req.hashAlg));
    Result<Covered> what = Fail(kit::ParamError());
    if (!req.data.empty()) {
      what = DecodeData(req.data, req.dataFormat, req.charset);
    } else if (!req.hashB64.empty()) {
      what = DecodeHash(req.hashB64);
    }
    MW_TRY(what);
    MW_TRY_ASSIGN(auto&& stamp, Obtain(*tsa, *what, alg, req.hasCert));
    signTimeStampResponse r;
    r.timeStamp = std::move(stamp);
    return r;
  });
}

std::string SignTimeStampBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signTimeStampBatchResponse> {
    signTimeStampBatchRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& tsa, ContextForObtaining(ctx, req.context));
    MW_TRY_ASSIGN(auto&& alg, DigestOf(*tsa, req.hashAlg));
    const bool byData = !req.data.empty();
    const auto& items = byData ? req.data : req.hashB64;
    if (items.empty()) return Fail(kit::ParamError());
    signTimeStampBatchResponse r;
    for (const auto& item : items) {
      MW_TRY_ASSIGN(auto&& what,
                    byData ? DecodeData(item, req.dataFormat, req.charset) : DecodeHash(item));
      MW_TRY_ASSIGN(auto&& stamp, Obtain(*tsa, what, alg, req.hasCert));
      r.timeStamp.push_back(std::move(stamp));
    }
    return r;
  });
}

std::string VerifyTimeStamp(RequestContext& ctx) {
  verifyTimeStampRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  auto tsa = ContextForChecking(ctx, req.context);
  if (!tsa) return kit::ErrorReply(ctx, tsa.error());
  auto alg = DigestOf(**tsa, req.hashAlg);
  if (!alg) return kit::ErrorReply(ctx, alg.error());
  Result<Covered> what = Fail(kit::ParamError());
  if (!req.data.empty()) {
    what = DecodeData(req.data, req.dataFormat, req.charset);
  } else if (!req.hashB64.empty()) {
    what = DecodeHash(req.hashB64);
  }
  if (!what) return kit::ErrorReply(ctx, what.error());
  if (auto st = Check(**tsa, req.timeStamp, *what, req.cert, *alg); !st) {
    return kit::ErrorReply(ctx, st.error());
  }
  return kit::OkReply();
}

std::string VerifyTimeStampBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<verifyTimeStampBatchResponse> {
    verifyTimeStampBatchRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& tsa, ContextForChecking(ctx, req.context));
    MW_TRY_ASSIGN(auto&& alg, DigestOf(*tsa, req.hashAlg));
    const bool byData = !req.data.empty();
    const auto& items = byData ? req.data : req.hashB64;
    if (items.empty() || req.timeStamp.size() != items.size() ||
        (!req.cert.empty() && req.cert.size() != items.size())) {
      return Fail(kit::ParamError());
    }
    verifyTimeStampBatchResponse r;
    for (size_t i = 0; i < items.size(); ++i) {
      auto what = byData ? DecodeData(items[i], req.dataFormat, req.charset) : DecodeHash(items[i]);
      Status st = what ? Check(*tsa, req.timeStamp[i], *what,
                               req.cert.empty() ? std::string_view() : req.cert[i], alg)
                       : Status(Fail(what.error()));
      r.result.push_back(kit::VerifyResultOf(st));
    }
    return r;
  });
}

std::string GetTimeStampInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getTimeStampInfoResponse> {
    getTimeStampInfoRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& resp, timestamp::ParseTimeStampRespB64(req.timeStamp));
    MW_TRY_ASSIGN(auto&& info, resp.GetTSTInfo());
    getTimeStampInfoResponse r;
    r.timeStampInfo.time = LocalTimeOf(info.GenTime);
    // A token without the authority's certificate is still readable.
    if (auto cert = resp.GetCert()) r.timeStampInfo.cert = std::move(*cert);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
