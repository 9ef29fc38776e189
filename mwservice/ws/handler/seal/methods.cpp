#include "mwservice/ws/handler/seal/methods.h"

#include "mwservice/ws/handler/seal/verify.h"

namespace mw::handler::sealapi {

const MethodSet& SealMethods() {
  static const MethodSet set{
      // In the order of the method table; the rest of the set joins as it is built.
      {
          {"VerifySignSeal", VerifySignSeal},
          {"VerifySignSealBatch", VerifySignSealBatch},
          {"VerifySealSignature", VerifySealSignature},
          {"VerifySealSignatureBatch", VerifySealSignatureBatch},
          {"VerifySeal", VerifySeal},
          {"VerifyCert", VerifyCert},
      },
      {},
      {},
  };
  return set;
}

Status RegisterMethods(HandlerMap& table) { return RegisterSet(table, SealMethods()); }

}  // namespace mw::handler::sealapi
