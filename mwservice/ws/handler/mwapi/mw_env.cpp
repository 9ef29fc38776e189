#include "mwservice/ws/handler/mwapi/mw_env.h"

#include "mwservice/middleware/env.h"
#include "mwservice/ws/handler/p11/p11_env.h"

namespace mw::ws::handler::mwapi {

std::shared_ptr<Environment> NewEnvironment() {
  auto env = std::make_shared<Environment>();
  env->mw = std::make_shared<MwEnv>();
  env->p11 = std::make_shared<p11::P11Env>();
  env->middleware = middleware::CurrentEnv();
  return env;
}

}  // namespace mw::ws::handler::mwapi
