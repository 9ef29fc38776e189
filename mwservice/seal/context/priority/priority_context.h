#pragma once
// The seal context that offers the seals of its first member that has any.

#include "mwservice/seal/context/compose/compose_context.h"

namespace mw::seal::context::priority {

class SealContextPriority final : public compose::SealContextGroup {
 public:
  using SealContextGroup::SealContextGroup;
  // The first non-empty member list; later members are not asked. A member's error ends the
  // listing even when a later member would have seals.
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;
};

}  // namespace mw::seal::context::priority
