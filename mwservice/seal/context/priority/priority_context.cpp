#include "mwservice/seal/context/priority/priority_context.h"

namespace mw::seal::context::priority {

Result<std::vector<SealItem>> SealContextPriority::ListSeal(const ListSealFilter* filter) {
  for (SealContext* m : Contextes) {
    auto items = m->ListSeal(filter);
    MW_TRY(items);
    if (!items->empty()) return items;
  }
  return std::vector<SealItem>{};
}

}  // namespace mw::seal::context::priority
