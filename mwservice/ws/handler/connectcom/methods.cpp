#include "mwservice/ws/handler/connectcom/methods.h"

#include "mwservice/common/base64.h"
#include "mwservice/common/utf8.h"
#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "mwservice/pmr3/connect/handler/commands.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "mwservice/ws/handler/environment.h"

namespace mw::ws::handler::connectcom {

std::string ComTransmitData(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<comTransmitDataResponse> {
    comTransmitDataRequest req;
    MW_TRY(kit::DecodeParam(
        ctx, req, [](const Error& err) { pmr3::config::LogError("ComTransmitData", err); }));
    pmr3::connect::handler::SendDataRequest send;
    MW_TRY_ASSIGN(send.Msg, common::Base64Decode(req.inDataB64));
    // The JSON writer would put U+FFFD in place of each bad byte, and the terminal would get
    // another text than the page sent.
    if (!Utf8Valid(send.Msg)) return Fail(kErrNotUtf8);
    pmr3::connect::handler::SendDataResponse answer;
    if (!ctx.env || !ctx.env->pmr3) return Fail(pmr3::connect::detect::kErrNoTerminalClient);
    MW_TRY(ctx.env->pmr3->Handler()->SendData(send, answer));
    comTransmitDataResponse r;
    r.outDataB64 = common::Base64Encode(answer.Msg);
    return r;
  });
}

const kit::MethodSet& ConnectComMethods() {
  static const kit::MethodSet set{
      {
          {"ComTransmitDataSyn", ComTransmitData},
      },
      {},
      {},
  };
  return set;
}

Status RegisterMethods(HandlerMap& table) { return kit::RegisterSet(table, ConnectComMethods()); }

}  // namespace mw::ws::handler::connectcom
