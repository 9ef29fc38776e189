#include "mwservice/ws/context/timestamping/cloud_timestamp_context.h"

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/ws/context/timestamping/timestamp_context.h"

namespace mw::ws::context::timestamping {

namespace {

Result<std::string> DigestName(int digestAlg) {
  if (digestAlg == common::kDigestSM3) return std::string("SM3");
  if (digestAlg == common::kDigestSHA1) return std::string("SHA1");
  return Fail("不支持的时间戳摘要算法");
}

std::string B64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace

CloudTimeStampContext::CloudTimeStampContext(std::string name, config::CloudConfig c)
    : name_(std::move(name)),
      c_(std::move(c)),
      client_(cloud::api::NewCloudClient(c_.url, c_.appId, c_.appKey)) {}

int CloudTimeStampContext::GetDefaultHashAlg() const {
  return GetDigestAlgByName(c_.hashAlg).value_or(common::kDigestSM3);
}

Result<std::string> CloudTimeStampContext::SignTimeStamp(ByteView data, int digestAlg,
                                                         bool hasCert) {
  MW_TRY_ASSIGN(auto&& alg, DigestName(digestAlg));
  cloud::api::request::TimestampSignRequest req;
  req.Data = B64(data);
  req.HashAlg = alg;
  req.HasCert = hasCert;
  cloud::api::response::StringResponse resp;
  MW_TRY(client_->Execute(req, resp));
  return resp.data;
}

Result<std::string> CloudTimeStampContext::SignTimeStampHash(ByteView hash, int digestAlg,
                                                             bool hasCert) {
  MW_TRY_ASSIGN(auto&& alg, DigestName(digestAlg));
  cloud::api::request::TimestampSignWithHashRequest req;
  req.Hash = B64(hash);
  req.HashAlg = alg;
  req.HasCert = hasCert;
  cloud::api::response::StringResponse resp;
  MW_TRY(client_->Execute(req, resp));
  return resp.data;
}

Status CloudTimeStampContext::VerifySignTimeStamp(std::string_view timeStamp, ByteView data,
                                                  std::string_view cert, int digestAlg) {
  MW_TRY_ASSIGN(auto&& alg, DigestName(digestAlg));
  cloud::api::request::TimestampVerifyRequest req;
  req.Timestamp = timeStamp;
  req.Data = B64(data);
  req.HashAlg = alg;
  req.Cert = cert;
  cloud::api::response::BasicResponse resp;
  return client_->Execute(req, resp);
}

Status CloudTimeStampContext::VerifySignTimeStampHash(std::string_view timeStamp, ByteView hash,
                                                      std::string_view cert, int digestAlg) {
  MW_TRY_ASSIGN(auto&& alg, DigestName(digestAlg));
  cloud::api::request::TimestampVerifyRequest req;
  req.Timestamp = timeStamp;
  req.Hash = B64(hash);
  req.HashAlg = alg;
  req.Cert = cert;
  cloud::api::response::BasicResponse resp;
  return client_->Execute(req, resp);
}

}  // namespace mw::ws::context::timestamping
