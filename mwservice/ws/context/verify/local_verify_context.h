#pragma once
// Verification on this machine. One made without configuration (the fallback of the raw
// signature checks) checks signatures with the certificate's public key only: no validity
// period, chain or revocation.
#include <string>

#include "mwservice/ws/context/context.h"

namespace mw::context {

class LocalVerifyContext : public VerifyContext {
 public:
  explicit LocalVerifyContext(std::string name) : name_(std::move(name)) {}

  std::string GetName() const override { return name_; }
  std::string GetProvider() const override { return "local"; }
  // The certificate checks come with the context's configured chains.
  Status VerifyCert(std::string_view cert, int verifyType) override;
  Status VerifyCertAtTime(std::string_view cert, int64_t time) override;
  Status VerifyCertSign(ByteView data, std::string_view cert, std::string_view signature,
                        int signAlg, int verifyType) override;
  Status VerifySign(ByteView data, std::string_view cert, std::string_view signature,
                    int signAlg) override;
  Status VerifySignHash(ByteView hash, std::string_view cert, std::string_view signature,
                        int signAlg) override;

 private:
  std::string name_;
};

}  // namespace mw::context
