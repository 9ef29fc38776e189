#include "mwservice/middleware/env.h"

#include "mwservice/common/installed.h"
#include "mwservice/middleware/cert.h"

namespace mw::middleware {

std::shared_ptr<Env> CurrentEnv() { return common::Installed<Env>::Current(); }

std::shared_ptr<Env> InstallEnv(std::shared_ptr<Env> env) {
  return common::Installed<Env>::Install(std::move(env));
}

std::shared_ptr<Env> EnvOf(const Device* device) {
  if (device) {
    if (auto env = device->GetEnv()) return env;
  }
  return CurrentEnv();
}

std::shared_ptr<Env> EnvOf(const App& app) { return EnvOf(app.GetDevice().get()); }

}  // namespace mw::middleware
