#include "mwservice/middleware/env.h"

#include "mwservice/middleware/cert.h"

namespace mw::middleware {
namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<Env> env = std::make_shared<Env>();  // guarded by mu
};

Installed& I() {
  static Installed* s = new Installed();  // key tasks may read it until the process ends
  return *s;
}

}  // namespace

std::shared_ptr<Env> CurrentEnv() {
  std::lock_guard lock(I().mu);
  return I().env;
}

std::shared_ptr<Env> InstallEnv(std::shared_ptr<Env> env) {
  if (!env) env = std::make_shared<Env>();
  std::lock_guard lock(I().mu);
  I().env.swap(env);
  return env;
}

std::shared_ptr<Env> EnvOf(const Device* device) {
  if (device) {
    if (auto env = device->GetEnv()) return env;
  }
  return CurrentEnv();
}

std::shared_ptr<Env> EnvOf(const App& app) { return EnvOf(app.GetDevice().get()); }

}  // namespace mw::middleware
