#pragma once
// Verification on this machine: validity periods, the configured trusted chains, and
// signatures with the certificate's public key. No revocation is consulted. One made without
// chains checks certificates by their validity period alone.
#include <optional>
#include <string>

#include "mwservice/middleware/cert_chain.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/context/context.h"

namespace mw::ws::context::verify {

class LocalVerifyContext : public VerifyContext {
 public:
  explicit LocalVerifyContext(std::string name, std::optional<config::LocalConfig> c = {})
      : name_(std::move(name)), c_(std::move(c)) {}

  std::string GetName() const override { return name_; }
  std::string GetProvider() const override { return "local"; }
  // At the current time; the verify type plays no part.
  Status VerifyCert(std::string_view cert, int verifyType) override;
  Status VerifyCertAtTime(std::string_view cert, int64_t time) override;
  // The signature first, then the certificate at the current time.
  Status VerifyCertSign(ByteView data, std::string_view cert, std::string_view signature,
                        int signAlg, int verifyType) override;
  // The signature only: the certificate itself is not examined.
  Status VerifySign(ByteView data, std::string_view cert, std::string_view signature,
                    int signAlg) override;
  Status VerifySignHash(ByteView hash, std::string_view cert, std::string_view signature,
                        int signAlg) override;

  // The validity period at time, then the chains in their order: the first that leads from
  // the certificate to a self-signed root accepts it.
  Status Verify(std::string_view cert, int64_t time) const;

 private:
  std::string name_;
  std::optional<config::LocalConfig> c_;
};

using middleware::CheckSignedBy;

}  // namespace mw::ws::context::verify
