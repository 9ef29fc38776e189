#include "mwservice/seal/context/cert_id_policies.h"

#include "mwservice/seal/context/seal_env.h"

namespace mw::seal::context {

void SetSealCertIdPolicies(middleware::CertIdPolicies policies) {
  CurrentEnv()->certIdPolicies.Set(
      std::make_shared<const middleware::CertIdPolicies>(std::move(policies)));
}

std::shared_ptr<const middleware::CertIdPolicies> GetSealCertIdPolicies() {
  return CurrentEnv()->certIdPolicies.Get();
}

}  // namespace mw::seal::context
