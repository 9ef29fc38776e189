#pragma once
// The providers that work without a server: certificates against configured chains, seals by
// their formats' own checks, and time-stamps from a configured authority.

#include <memory>
#include <string>

#include "mwservice/common/provider/provider.h"
#include "mwservice/middleware/cert_chain.h"

namespace mw::seal {

// The validity period at the time, then the chains (none configured: the period alone).
class CertVerifyLocal final : public provider::CertVerifier {
 public:
  explicit CertVerifyLocal(middleware::CertChains chains = {}) : Chains(std::move(chains)) {}
  Status Verify(std::string_view certB64, provider::Time at) override;

  middleware::CertChains Chains;
};

class SealVerifyLocal final : public provider::SealVerifier {
 public:
  // The verifier of the certificates found in a seal; it must outlive this one.
  explicit SealVerifyLocal(provider::CertVerifier* certVerifier) : CertVerifier(certVerifier) {}
  Status Verify(std::string_view sealB64, provider::Time at,
                std::string_view signerCertB64) override;
  // Nothing to check a bare serial against: always succeeds.
  Status VerifyBySn(std::string_view sealSn, provider::Time at) override;

  provider::CertVerifier* CertVerifier;
};

// The request's data (or, with HashFirst, its digest) is what the authority's imprint digests;
// with only a digest given, the digest.
class TimeStampSignerStandAlone final : public provider::TimeStampSigner {
 public:
  TimeStampSignerStandAlone(std::string serverUrl, bool hashFirst)
      : ServerUrl(std::move(serverUrl)), HashFirst(hashFirst) {}
  Result<std::string> Sign(const provider::TimeStampRequestData& request) override;

  std::string ServerUrl;
  bool HashFirst;
};

}  // namespace mw::seal
