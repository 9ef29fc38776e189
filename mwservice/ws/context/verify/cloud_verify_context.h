#pragma once
// Verification by the cloud crypto service: one request per operation through the
// context's own client, whose token the requests share.
#include <memory>
#include <string>

#include "mwservice/cloud/api/cloud_client.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/context/context.h"

namespace mw::ws::context::verify {

class CloudVerifyContext : public VerifyContext {
 public:
  CloudVerifyContext(std::string name, config::CloudConfig c);

  std::string GetName() const override { return name_; }
  std::string GetProvider() const override { return "cloud"; }
  Status VerifyCert(std::string_view cert, int verifyType) override;
  Status VerifyCertAtTime(std::string_view cert, int64_t time) override;
  // Algorithms 1 and 2 only ("不支持的签名算法" before any request otherwise).
  Status VerifyCertSign(ByteView data, std::string_view cert, std::string_view signature,
                        int signAlg, int verifyType) override;
  Status VerifySign(ByteView data, std::string_view cert, std::string_view signature,
                    int signAlg) override;
  // "不支持验证摘要签名".
  Status VerifySignHash(ByteView hash, std::string_view cert, std::string_view signature,
                        int signAlg) override;

 private:
  std::string name_;
  config::CloudConfig c_;
  std::unique_ptr<cloud::api::ZavroCloudClient> client_;
};

}  // namespace mw::ws::context::verify
