#pragma once
// The web-seal method set: its table in the service's order, entered at start-up.
#include "mwservice/common/error.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/handler/kit/conventions.h"

namespace mw::ws::handler::webseal {

const kit::MethodSet& WebSealMethods();
Status RegisterMethods(HandlerMap& table);

}  // namespace mw::ws::handler::webseal
