#include "mwservice/ws/handler/sealapi/methods.h"

#include "mwservice/ws/handler/sealapi/contexts.h"
#include "mwservice/ws/handler/sealapi/handsign.h"
#include "mwservice/ws/handler/sealapi/info.h"
#include "mwservice/ws/handler/sealapi/plugins.h"
#include "mwservice/ws/handler/sealapi/selection.h"
#include "mwservice/ws/handler/sealapi/signing.h"
#include "mwservice/ws/handler/sealapi/store.h"
#include "mwservice/ws/handler/sealapi/verify.h"

namespace mw::ws::handler::sealapi {

const kit::MethodSet& SealMethods() {
  static const kit::MethodSet set{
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

Status RegisterMethods(HandlerMap& table) { return kit::RegisterSet(table, SealMethods()); }

}  // namespace mw::ws::handler::sealapi
