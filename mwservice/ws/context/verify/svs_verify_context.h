#pragma once
// Verification through a signature-verification server: one connection per request.
#include <string>

#include "mwservice/svs/tcp/svs_client.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/context/context.h"

namespace mw::ws::context::verify {

class SvsVerifyContext : public VerifyContext {
 public:
  SvsVerifyContext(std::string name, config::SvsConfig c)
      : name_(std::move(name)), c_(std::move(c)), client_(c_.addr) {}

  std::string GetName() const override { return name_; }
  std::string GetProvider() const override { return "svs"; }
  // verifyType 1: with the CRL; 2: with OCSP; other: "不支持的验证类型".
  Status VerifyCert(std::string_view cert, int verifyType) override;
  Status VerifyCertAtTime(std::string_view cert, int64_t time) override;
  // The verify type goes as the CRL flag; the server is not told the algorithm.
  Status VerifyCertSign(ByteView data, std::string_view cert, std::string_view signature,
                        int signAlg, int verifyType) override;
  Status VerifySign(ByteView data, std::string_view cert, std::string_view signature,
                    int signAlg) override;
  // "不支持验证摘要签名".
  Status VerifySignHash(ByteView hash, std::string_view cert, std::string_view signature,
                        int signAlg) override;

 private:
  std::string name_;
  config::SvsConfig c_;
  svs::tcp::SvsClient client_;
};

}  // namespace mw::ws::context::verify
