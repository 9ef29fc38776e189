#include "mwservice/ws/handler/seal/methods.h"

#include "mwservice/ws/handler/seal/contexts.h"
#include "mwservice/ws/handler/seal/info.h"
#include "mwservice/ws/handler/seal/selection.h"
#include "mwservice/ws/handler/seal/signing.h"
#include "mwservice/ws/handler/seal/verify.h"

namespace mw::handler::sealapi {

const MethodSet& SealMethods() {
  static const MethodSet set{
      // In the order of the method table; the rest of the set joins as it is built.
      {
          {"ListSeal", ListSeal},
          {"GetSealB64", GetSealB64},
          {"GetSealInfo", GetSealInfo},
          {"SelectSeal", SelectSeal},
          {"SelectStamp", SelectStamp},
          {"SignSealSignature", SignSealSignature},
          {"SignSealSignatureBatch", SignSealSignatureBatch},
          {"SignSeal", SignSeal},
          {"SignSealBatch", SignSealBatch},
          {"VerifySignSeal", VerifySignSeal},
          {"VerifySignSealBatch", VerifySignSealBatch},
          {"VerifySealSignature", VerifySealSignature},
          {"VerifySealSignatureBatch", VerifySealSignatureBatch},
          {"GetSealSignatureInfo", GetSealSignatureInfo},
          {"LoginSeal", LoginSeal},
          {"VerifySeal", VerifySeal},
          {"VerifyCert", VerifyCert},
          {"SignSealHash", SignSealHash},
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
