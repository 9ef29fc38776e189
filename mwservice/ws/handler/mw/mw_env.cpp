#include "mwservice/ws/handler/mw/mw_env.h"

namespace mw::handler::mwapi {

std::shared_ptr<Environment> NewEnvironment() {
  auto env = std::make_shared<Environment>();
  env->mw = std::make_shared<MwEnv>();
  return env;
}

}  // namespace mw::handler::mwapi
