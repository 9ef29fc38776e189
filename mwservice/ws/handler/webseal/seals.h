#pragma once
// The web-seal methods on the seals of the context: the listing, a seal's certificate and
// information, the two signatures and Reset.
#include <string>

#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::webseal {

std::string GetSealCount(RequestContext& ctx);
std::string GetSealSn(RequestContext& ctx);
std::string GetCert(RequestContext& ctx);
std::string GetSealInfo(RequestContext& ctx);
std::string Sign(RequestContext& ctx);
std::string Reset(RequestContext& ctx);
std::string SignAndSealForResult(RequestContext& ctx);

}  // namespace mw::ws::handler::webseal
