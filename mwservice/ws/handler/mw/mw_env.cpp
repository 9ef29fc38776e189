#include "mwservice/ws/handler/mw/mw_env.h"

#include "mwservice/middleware/env.h"

namespace mw::handler::mwapi {

std::shared_ptr<Environment> NewEnvironment() {
  auto env = std::make_shared<Environment>();
  env->mw = std::make_shared<MwEnv>();
  env->middleware = middleware::CurrentEnv();
  return env;
}

}  // namespace mw::handler::mwapi
