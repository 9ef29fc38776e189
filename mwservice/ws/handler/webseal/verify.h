#pragma once
// The web-seal verification methods: a seal signature verified with its outcome, seal and
// picture kept for the queries that follow, the uploads of a signature in pieces, and the
// pictures a signature carries.
#include <string>

#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::webseal {

std::string GetCurrentSealInfo(RequestContext& ctx);
std::string GetVerifyResult(RequestContext& ctx);
std::string GetVerifyResultMessage(RequestContext& ctx);
std::string VerifyAndShowSealWithResult(RequestContext& ctx);
std::string GetVerifySealPic(RequestContext& ctx);
std::string GetHandSignPicFromResult(RequestContext& ctx);
std::string VerifyHandSign(RequestContext& ctx);

}  // namespace mw::ws::handler::webseal
