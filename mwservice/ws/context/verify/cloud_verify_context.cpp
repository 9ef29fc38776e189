#include "mwservice/ws/context/verify/cloud_verify_context.h"

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"

namespace mw::ws::context::verify {

namespace {

Result<std::string> AlgName(int signAlg) {
  if (signAlg == common::kSignSM3_SM2) return std::string("SM3WithSM2");
  if (signAlg == common::kSignSHA1_RSA) return std::string("SHA1WithRSA");
  return Fail("不支持的签名算法");
}

std::string B64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace

CloudVerifyContext::CloudVerifyContext(std::string name, config::CloudConfig c)
    : name_(std::move(name)),
      c_(std::move(c)),
      client_(cloud::api::NewCloudClient(c_.url, c_.appId, c_.appKey)) {}

Status CloudVerifyContext::VerifyCert(std::string_view cert, int verifyType) {
  cloud::api::request::CertVerifyRequest req;
  req.Cert = cert;
  req.VerifyType = verifyType;
  cloud::api::response::BasicResponse resp;
  return client_->Execute(req, resp);
}

Status CloudVerifyContext::VerifyCertAtTime(std::string_view cert, int64_t time) {
  cloud::api::request::CertVerifyWithTimeRequest req;
  req.Cert = cert;
  req.Time = time;
  cloud::api::response::BasicResponse resp;
  return client_->Execute(req, resp);
}

Status CloudVerifyContext::VerifyCertSign(ByteView data, std::string_view cert,
                                          std::string_view signature, int signAlg, int verifyType) {
  MW_TRY_ASSIGN(auto&& alg, AlgName(signAlg));
  cloud::api::request::CertAndSignVerifyRequest req;
  req.Source = B64(data);
  req.Cert = cert;
  req.Signature = signature;
  req.Alg = alg;
  req.VerifyType = verifyType;
  cloud::api::response::BasicResponse resp;
  return client_->Execute(req, resp);
}

Status CloudVerifyContext::VerifySign(ByteView data, std::string_view cert,
                                      std::string_view signature, int signAlg) {
  MW_TRY_ASSIGN(auto&& alg, AlgName(signAlg));
  cloud::api::request::SignVerifyRequest req;
  req.Source = B64(data);
  req.Cert = cert;
  req.Signature = signature;
  req.Alg = alg;
  cloud::api::response::BasicResponse resp;
  return client_->Execute(req, resp);
}

Status CloudVerifyContext::VerifySignHash(ByteView, std::string_view, std::string_view, int) {
  return Fail("不支持验证摘要签名");
}

}  // namespace mw::ws::context::verify
