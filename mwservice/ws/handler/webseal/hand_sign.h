#pragma once
// HandSign of the web-seal set: a hand-sign seal signature over the content (GBK) with the
// picture the person writes on the pmr1 pad. The certificate filters and the PIN come from
// pmr1Config.json alone.
#include <string>

#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::webseal {

std::string HandSign(RequestContext& ctx);

}  // namespace mw::ws::handler::webseal
