#pragma once
// Tests: a function called with each entry once SetContext has built its context, before
// the manager's lock is taken (a slow build). Empty: none.
#include <functional>

#include "mwservice/ws/config/ws_config.h"

namespace mw::ws::context::manager {

void SetBuiltHookForTesting(std::function<void(const config::ContextConfig&)> hook);

}  // namespace mw::ws::context::manager
