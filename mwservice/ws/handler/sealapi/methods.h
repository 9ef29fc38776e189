#pragma once
// The "/seal" method set: its table in the service's order, entered at start-up.
#include "mwservice/common/error.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/handler/kit/conventions.h"

namespace mw::ws::handler::sealapi {

const kit::MethodSet& SealMethods();
Status RegisterMethods(HandlerMap& table);

}  // namespace mw::ws::handler::sealapi
