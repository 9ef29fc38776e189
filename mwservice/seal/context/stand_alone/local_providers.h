#pragma once
// The providers that work without a server: certificates against configured chains, seals by
// their formats' own checks, and time-stamps from a configured authority.

#include <memory>
#include <string>

#include "mwservice/common/provider/provider.h"
#include "mwservice/middleware/cert_chain.h"

namespace mw::seal::context::stand_alone {

// The validity period at the time, then the chains (none configured: the period alone).
class CertVerifyLocal final : public common::provider::CertVerifier {
 public:
  explicit CertVerifyLocal(middleware::CertChains chains = {}) : Chains(std::move(chains)) {}
  Status Verify(std::string_view certB64, common::provider::Time at) override;

  middleware::CertChains Chains;
};

class SealVerifyLocal final : public common::provider::SealVerifier {
 public:
  // The verifier of the certificates found in a seal; it must outlive this one.
  explicit SealVerifyLocal(common::provider::CertVerifier* certVerifier)
      : CertVerifier(certVerifier) {}
  Status Verify(std::string_view sealB64, common::provider::Time at,
                std::string_view signerCertB64) override;
  // Nothing to check a bare serial against: always succeeds.
  Status VerifyBySn(std::string_view sealSn, common::provider::Time at) override;

  common::provider::CertVerifier* CertVerifier;
};

// The request's data (or, with HashFirst, its digest) is what the authority's imprint digests;
// with only a digest given, the digest.
class TimeStampSignerStandAlone final : public common::provider::TimeStampSigner {
 public:
  TimeStampSignerStandAlone(std::string serverUrl, bool hashFirst)
      : ServerUrl(std::move(serverUrl)), HashFirst(hashFirst) {}
  Result<std::string> Sign(const common::provider::TimeStampRequestData& request) override;

  std::string ServerUrl;
  bool HashFirst;
};

}  // namespace mw::seal::context::stand_alone
