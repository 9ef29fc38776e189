#include "mwservice/ws/handler/webseal/methods.h"

#include "mwservice/ws/handler/webseal/hand_sign.h"
#include "mwservice/ws/handler/webseal/seals.h"
#include "mwservice/ws/handler/webseal/verify.h"

namespace mw::ws::handler::webseal {

const kit::MethodSet& WebSealMethods() {
  static const kit::MethodSet set{
      // In the order of the method table.
      {
          {"GetSealCount", GetSealCount},
          {"GetSealSn", GetSealSn},
          {"GetCert", GetCert},
          {"GetSealInfo", GetSealInfo},
          {"Sign", Sign},
          {"Reset", Reset},
          {"SignAndSealForResult", SignAndSealForResult},
          {"GetCurrentSealInfo", GetCurrentSealInfo},
          {"GetVerifyResult", GetVerifyResult},
          {"GetVerifyResultMessage", GetVerifyResultMessage},
          {"VerifyAndShowSealWithResult", VerifyAndShowSealWithResult},
          {"GetVerifySealPic", GetVerifySealPic},
          {"GetHandSignPicFromResult", GetHandSignPicFromResult},
          {"HandSign", HandSign},
          {"VerifyHandSign", VerifyHandSign},
      },
      {},
      {"GetSealCount", "Reset", "GetVerifySealPic"},
  };
  return set;
}

Status RegisterMethods(HandlerMap& table) { return kit::RegisterSet(table, WebSealMethods()); }

}  // namespace mw::ws::handler::webseal
