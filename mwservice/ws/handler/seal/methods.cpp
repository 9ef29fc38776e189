#include "mwservice/ws/handler/seal/methods.h"

#include "mwservice/ws/handler/seal/contexts.h"
#include "mwservice/ws/handler/seal/selection.h"

namespace mw::handler::sealapi {

const MethodSet& SealMethods() {
  static const MethodSet set{
      // In the order of the method table; the rest of the set joins as it is built.
      {
          {"ListSeal", ListSeal},
          {"GetSealB64", GetSealB64},
          {"SelectSeal", SelectSeal},
          {"SelectStamp", SelectStamp},
          {"LoginSeal", LoginSeal},
          {"SetContext", SetContext},
          {"GetContext", GetContext},
          {"GetContexts", GetContexts},
      },
      {},
      {},
  };
  return set;
}

Status RegisterMethods(HandlerMap& table) { return RegisterSet(table, SealMethods()); }

}  // namespace mw::handler::sealapi
