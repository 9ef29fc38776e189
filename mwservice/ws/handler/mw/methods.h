#pragma once
// Enters the mw methods built so far into the mw method table, in the table's order.
#include "mwservice/common/error.h"
#include "mwservice/ws/handler/handler_map.h"

namespace mw::handler::mwapi {

Status RegisterMethods(HandlerMap& table);

}  // namespace mw::handler::mwapi
