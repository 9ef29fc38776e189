#include "mwservice/ws/handler/seal/methods.h"

#include "mwservice/ws/handler/seal/contexts.h"
#include "mwservice/ws/handler/seal/handsign.h"
#include "mwservice/ws/handler/seal/info.h"
#include "mwservice/ws/handler/seal/plugins.h"
#include "mwservice/ws/handler/seal/selection.h"
#include "mwservice/ws/handler/seal/signing.h"
#include "mwservice/ws/handler/seal/store.h"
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
          {"WriteSeals", WriteSeals},
          {"DeleteSeals", DeleteSeals},
          {"MakeAndWriteTxSeals", MakeAndWriteTxSeals},
          {"VerifySeal", VerifySeal},
          {"VerifyCert", VerifyCert},
          {"SignSealHash", SignSealHash},
          {"GenTmpSeal", GenTmpSeal},
          {"IsTmpSeal", IsTmpSeal},
          {"OesGetSealImageById", OesGetSealImageById},
          {"OesVerify", OesVerify},
          {"OesGetProviderInfo", OesGetProviderInfo},
          {"OesGetSignInfo", OesGetSignInfo},
          {"GetPluginInfo", GetPluginInfo},
          {"SetContext", SetContext},
          {"GetContext", GetContext},
          {"GetContexts", GetContexts},
          {"HandSign", HandSign},
          {"ChangeSealsOrder", ChangeSealsOrder},
      },
      {},
      {"GetPluginInfo"},
      {},
      // The holder's identity-card number and telephone of MakeAndWriteTxSeals.
      {"idCard", "phone"},
  };
  return set;
}

Status RegisterMethods(HandlerMap& table) { return RegisterSet(table, SealMethods()); }

}  // namespace mw::handler::sealapi
