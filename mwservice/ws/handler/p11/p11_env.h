#pragma once
// The p11 methods' part of the environment: the settings start-up reads from
// old-service p11-service of wsConfig.json.
#include <optional>
#include <string>
#include <vector>

#include "mwservice/ws/handler/environment.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::handler::p11 {

struct P11Env {
  // URL prefixes of the addresses the online administration methods may ask for approval;
  // none: every http(s) address (online_admin.h).
  std::optional<std::vector<std::string>> onlineAdminServers;
};

// The p11 part of the call's environment; null when start-up gave none.
inline const P11Env* P11(const RequestContext& ctx) { return ctx.env ? ctx.env->p11.get() : nullptr; }

}  // namespace mw::handler::p11
