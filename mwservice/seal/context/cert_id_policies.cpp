#include "mwservice/seal/context/cert_id_policies.h"

#include <atomic>

namespace mw::seal {
namespace {

std::atomic<std::shared_ptr<const middleware::CertIdPolicies>>& Slot() {
  static std::atomic<std::shared_ptr<const middleware::CertIdPolicies>> slot{
      std::make_shared<const middleware::CertIdPolicies>()};
  return slot;
}

}  // namespace

void SetSealCertIdPolicies(middleware::CertIdPolicies policies) {
  Slot().store(std::make_shared<const middleware::CertIdPolicies>(std::move(policies)));
}

std::shared_ptr<const middleware::CertIdPolicies> GetSealCertIdPolicies() { return Slot().load(); }

}  // namespace mw::seal
