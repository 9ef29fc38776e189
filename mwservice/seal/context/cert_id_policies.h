#pragma once
// The certificate-id policies of wsConfig.json as the seal sources use them when they turn a
// seal's certificate into its id, in the installed environment (seal_env.h); set at
// start-up, empty until then.

#include <memory>

#include "mwservice/middleware/certificate.h"

namespace mw::seal::context {

void SetSealCertIdPolicies(middleware::CertIdPolicies policies);
std::shared_ptr<const middleware::CertIdPolicies> GetSealCertIdPolicies();

}  // namespace mw::seal::context
