#include "mwservice/seal/context/stand_alone/local_providers.h"

#include <chrono>

#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/context/signing/key_signed_context.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal::context::stand_alone {

Status CertVerifyLocal::Verify(std::string_view certB64, common::provider::Time at) {
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return middleware::VerifyCertWithChains(certB64, seconds, Chains);
}

Status SealVerifyLocal::Verify(std::string_view sealB64, common::provider::Time at,
                               std::string_view signerCertB64) {
  asn1::SealVerifyOptions o;
  o.Time = at;
  o.SignerCert = std::string(signerCertB64);
  o.CertVerifier = CertVerifier;
  return asn1::VerifySealB64(sealB64, &o);
}

Status SealVerifyLocal::VerifyBySn(std::string_view, common::provider::Time) { return {}; }

Result<std::string> TimeStampSignerStandAlone::Sign(
    const common::provider::TimeStampRequestData& r) {
  MW_TRY_ASSIGN(auto&& source, signing::StampSource(r, HashFirst));
  timestamp::DefaultTimeStampSigner tsa(ServerUrl);
  return timestamp::SignTimeStampWithSource(tsa, source, r.HashAlg, true);
}

}  // namespace mw::seal::context::stand_alone
