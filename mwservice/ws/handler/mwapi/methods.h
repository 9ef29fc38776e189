#pragma once
// The mw method set: its methods built so far, in the mw table's order, with the rules for
// an empty parameter.
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/handler/kit/conventions.h"

namespace mw::ws::handler::mwapi {

const kit::MethodSet& MwMethods();
// The rule the mw set has for this method; names not in the set decode.
EmptyParam EmptyParamOf(std::string_view method);
// Enters the set into the mw method table.
Status RegisterMethods(HandlerMap& table);

}  // namespace mw::ws::handler::mwapi
