#include "mwservice/ws/handler/sealapi/signing.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/common/der/time.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/seal/asn1/printer.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/sealapi/conventions.h"

namespace mw::ws::handler::sealapi {

namespace {

using Bytes = std::vector<uint8_t>;

// A signing request made ready for the holder: its context, its seal, the decoded data (one
// text, or the items of a batch), the verifiers and the parameters.
template <class Data>
struct Signing {
  std::shared_ptr<seal::manager::SealContextHolder> holder;
  seal::context::SealItem item;
  Data data;
  std::optional<seal::context::VerifyProviders> verifiers;
  seal::context::SignSealParam param;
  seal::context::BatchParam batch;

  const seal::context::VerifyProviders* Verifiers() const { return OrNull(verifiers); }
};

// The shared first steps: the request decoded and checked, its context and its seal.
template <class T, class Data>
Status Open(RequestContext& ctx, T& req, std::string_view label, Signing<Data>& s) {
  MW_TRY(Decode(ctx, req, label));
  MW_TRY_ASSIGN(s.holder, FindContext(ctx, req.context, label, ContextMiss::LoggedInitFailure));
  MW_TRY_ASSIGN(s.item, FindSeal(*s.holder, req.sealSn, req.certId, req.ca, label));
  return {};
}

// The PIN login, then the verifiers; the signing parameters go with them.
template <class Data>
Status LoginAndVerifiers(const RequestContext& ctx, const signSealCommon& req,
                         std::string_view label, Signing<Data>& s) {
  MW_TRY(PinLogin(s.item, req.password, label));
  MW_TRY_ASSIGN(s.verifiers, Verifiers(ctx, req.certVerify, req.sealVerify));
  s.param.EnableTimeStamp = req.enableTimeStamp;
  s.param.SignAlg = req.signAlg;
  return {};
}

// SignSeal and SignSealSignature: the data is read before the login.
template <class T>
Result<Signing<std::string>> PrepareOne(RequestContext& ctx, T& req, std::string_view label) {
  Signing<std::string> s;
  MW_TRY(Open(ctx, req, label, s));
  MW_TRY_ASSIGN(s.data, common::GetDataTaking(std::move(req.data), req.dataFormat, req.charset));
  MW_TRY(LoginAndVerifiers(ctx, req, label, s));
  return s;
}

// The batches: the items are read after the login, in order; the first that fails answers.
template <class T>
Result<Signing<std::vector<Bytes>>> PrepareBatch(RequestContext& ctx, T& req,
                                                 std::string_view label) {
  Signing<std::vector<Bytes>> s;
  MW_TRY(Open(ctx, req, label, s));
  MW_TRY(LoginAndVerifiers(ctx, req, label, s));
  s.data.reserve(req.data->size());
  for (std::string& item : *req.data) {
    MW_TRY_ASSIGN(auto&& bytes,
                  common::GetDataTaking(std::move(item), req.dataFormat, req.charset));
    s.data.emplace_back(bytes.begin(), bytes.end());
  }
  s.batch.EnableThreads = req.enableThreads;
  return s;
}

// "2024-03-05 09:07:02" in the machine's zone.
std::string SignTimeText(seal::context::Time t) {
  const common::der::Time local = common::der::Time::InLocalZone(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month,
                local.day, local.hour, local.minute, local.second);
  return buf;
}

signSealResult ResultOf(seal::context::SignSealResult&& r) {
  return {std::move(r.Cert),      std::move(r.Signature),   std::move(r.Seal),
          std::move(r.TimeStamp), SignTimeText(r.SignTime), std::move(r.SignAlg)};
}

// The machine's name; empty when it cannot be read.
std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

seal::asn1::SignatureExtInfo GetSignatureExtInfo(const std::string& context,
                                                 std::span<const uint8_t> hash,
                                                 const signSealHashRequest& req) {
  seal::asn1::SignatureExtInfo ext;
  ext.DocName = seal::asn1::HexLower(hash) + ".pdf";
  ext.SealSoftVersion =
      seal::asn1::SealSoftVersion{context.ends_with("stand-alone") ? 1 : 2, context};
  ext.AppInfo = seal::asn1::AppInfo{"zavroMiddleware", "1.1.0"};
  ext.HostInfo = seal::asn1::HostInfo{"unknown", "unknown", HostName()};
  ext.DocProperty = req.docProperty;
  ext.SignatureFormat = req.signatureFormat;
  ext.EnableTimeStamp = req.enableTimeStamp;
  return ext;
}

std::string SignSealSignature(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signSealSignatureResponse> {
    signSealSignatureRequest req;
    MW_TRY_ASSIGN(auto&& s, PrepareOne(ctx, req, "SignSealSignature"));
    MW_TRY_ASSIGN(auto&& sig, s.holder->SignSealSignature(s.item, crypto::AsBytes(s.data), &s.param,
                                                          s.Verifiers()));
    return signSealSignatureResponse{{}, std::move(sig)};
  });
}

std::string SignSealSignatureBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signSealSignatureBatchResponse> {
    signSealSignatureBatchRequest req;
    MW_TRY_ASSIGN(auto&& s, PrepareBatch(ctx, req, "SignSealSignatureBatch"));
    MW_TRY_ASSIGN(auto&& sigs, s.holder->SignSealSignatureBatch(s.item, s.data, &s.param, s.batch,
                                                                s.Verifiers()));
    return signSealSignatureBatchResponse{{}, std::move(sigs)};
  });
}

std::string SignSeal(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signSealResponse> {
    signSealRequest req;
    MW_TRY_ASSIGN(auto&& s, PrepareOne(ctx, req, "SignSeal"));
    MW_TRY_ASSIGN(auto&& r,
                  s.holder->SignSeal(s.item, crypto::AsBytes(s.data), &s.param, s.Verifiers()));
    return signSealResponse{{}, ResultOf(std::move(r))};
  });
}

std::string SignSealBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signSealBatchResponse> {
    signSealBatchRequest req;
    MW_TRY_ASSIGN(auto&& s, PrepareBatch(ctx, req, "SignSealBatch"));
    MW_TRY_ASSIGN(auto&& results,
                  s.holder->SignSealBatch(s.item, s.data, &s.param, s.batch, s.Verifiers()));
    signSealBatchResponse out;
    out.signDatas.reserve(results.size());
    for (auto& r : results) out.signDatas.push_back(ResultOf(std::move(r)));
    return out;
  });
}

std::string SignSealHash(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signSealSignatureResponse> {
    constexpr std::string_view kLabel = "SignSealHash";
    signSealHashRequest req;
    Signing<std::string> s;
    MW_TRY(Open(ctx, req, kLabel, s));
    MW_TRY_ASSIGN(s.data, common::Base64Decode(req.hash));
    MW_TRY(LoginAndVerifiers(ctx, req, kLabel, s));
    const auto hash = crypto::AsBytes(s.data);
    const seal::asn1::SignatureExtInfo ext = GetSignatureExtInfo(req.context, hash, req);
    MW_TRY_ASSIGN(auto&& sig, s.holder->SignSealHash(s.item, hash, ext, &s.param, s.Verifiers()));
    return signSealSignatureResponse{{}, std::move(sig)};
  });
}

}  // namespace mw::ws::handler::sealapi
