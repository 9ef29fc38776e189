#include "mwservice/ws/handler/seal/methods.h"

#include "mwservice/ws/handler/seal/signing.h"

namespace mw::handler::sealapi {

const MethodSet& SealMethods() {
  static const MethodSet set{
      // In the order of the method table; the rest of the set joins as it is built.
      {
          {"SignSealSignature", SignSealSignature},
          {"SignSealSignatureBatch", SignSealSignatureBatch},
          {"SignSeal", SignSeal},
          {"SignSealBatch", SignSealBatch},
          {"SignSealHash", SignSealHash},
      },
      {},
      {},
  };
  return set;
}

Status RegisterMethods(HandlerMap& table) { return RegisterSet(table, SealMethods()); }

}  // namespace mw::handler::sealapi
