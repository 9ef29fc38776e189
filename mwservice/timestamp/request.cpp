#include "mwservice/common/base64.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/sp/server_pool.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::timestamp {

namespace {

std::string B64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// One exchange with one server.
Result<Bytes> Exchange(const std::string& url, ByteView request) {
  MW_TRY_ASSIGN(auto&& client, common::GetHttpClientWithUrl(nullptr, url));
  common::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers.emplace_back("Content-Type", "application/timestamp-query");
  req.body = std::string(request.begin(), request.end());
  req.maxBody = common::CurrentHttpLimits().timeStampAnswer;
  MW_TRY_ASSIGN(auto&& resp, client.Do(req));
  if (resp.status < 200 || resp.status > 299) {
    std::string line =
        resp.statusLine.empty() ? "HTTP " + std::to_string(resp.status) : resp.statusLine;
    return Fail("时间戳服务器返回错误：" + line);
  }
  return Bytes(resp.body.begin(), resp.body.end());
}

}  // namespace

Result<Bytes> DefaultTimeStampSigner::Sign(ByteView request) {
  Bytes answer;
  auto st = common::sp::Run(ServerUrl, [&](const std::string& server) -> Status {
    MW_TRY_ASSIGN(auto&& r, Exchange(server, request));
    answer = std::move(r);
    return {};
  });
  MW_TRY(st);
  return answer;
}

Result<common::der::Oid> DigestOid(common::DigestAlg alg) {
  static const common::der::Oid kSm3 = common::der::Oid::Literal("1.2.156.10197.1.401");
  static const common::der::Oid kSha1 = common::der::Oid::Literal("1.3.14.3.2.26");
  static const common::der::Oid kSha256 = common::der::Oid::Literal("2.16.840.1.101.3.4.2.1");
  static const common::der::Oid kMd5 = common::der::Oid::Literal("1.2.840.113549.2.5");
  switch (alg) {
    case common::kDigestSM3:
      return kSm3;
    case common::kDigestSHA1:
      return kSha1;
    case common::kDigestSHA256:
      return kSha256;
    case common::kDigestMD5:
      return kMd5;
    default:
      return Fail("不支持的摘要算法");
  }
}

Result<Bytes> CreateTimeStampReq(ByteView hash, common::DigestAlg alg, bool certReq,
                                 const std::optional<common::der::Oid>& policy, int64_t nonce) {
  MW_TRY_ASSIGN(auto&& oid, DigestOid(alg));
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& req) {
    req.WriteInteger(1);
    req.Sequence([&](common::der::Writer& imprint) {
      imprint.Sequence([&](common::der::Writer& a) {
        a.WriteOid(oid);
        a.WriteNull();
      });
      imprint.WriteOctetString(hash);
    });
    if (policy) req.WriteOid(*policy);
    req.WriteInteger(nonce);
    // DEFAULT FALSE: written only when true.
    if (certReq) req.WriteBoolean(true);
  });
  return std::move(w).Finish();
}

Result<Bytes> CreateTimeStampReqWithHash(ByteView hash, common::DigestAlg alg, bool certReq) {
  return CreateTimeStampReq(hash, alg, certReq, std::nullopt, kNonce);
}

Result<Bytes> CreateTimeStampReqWithSource(ByteView data, common::DigestAlg alg, bool certReq) {
  MW_TRY_ASSIGN(auto&& hash, middleware::Digest(alg, data));
  return CreateTimeStampReqWithHash(hash, alg, certReq);
}

namespace {

Result<std::string> SignRequest(TimeStampSigner& signer, const Result<Bytes>& request) {
  MW_TRY(request);
  MW_TRY_ASSIGN(auto&& resp, signer.Sign(*request));
  return B64(resp);
}

}  // namespace

Result<std::string> SignTimeStampWithSource(TimeStampSigner& signer, ByteView data,
                                            common::DigestAlg alg, bool certReq) {
  return SignRequest(signer, CreateTimeStampReqWithSource(data, alg, certReq));
}

Result<std::string> SignTimeStampWithHash(TimeStampSigner& signer, ByteView hash,
                                          common::DigestAlg alg, bool certReq) {
  return SignRequest(signer, CreateTimeStampReqWithHash(hash, alg, certReq));
}

}  // namespace mw::timestamp
