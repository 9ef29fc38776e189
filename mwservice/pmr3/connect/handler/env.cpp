#include "mwservice/pmr3/connect/handler/env.h"

#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"

namespace mw::pmr3 {
namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<Env> env = std::make_shared<Env>();
};

Installed& Slot() {
  static Installed s;
  return s;
}

}  // namespace

Env::Env() : hid_(hid::ProcessHidConnector()) {}
Env::Env(hid::HidConnector& hid) : hid_(hid) {}
Env::~Env() = default;

std::shared_ptr<const Pmr3Service> Env::Service() const {
  std::lock_guard lock(mu_);
  return service_;
}

void Env::SetService(std::shared_ptr<const Pmr3Service> service) {
  std::lock_guard lock(mu_);
  service_ = std::move(service);
}

ConnectHandler& Env::Handler() {
  std::call_once(handlerOnce_, [this] {
    auto manager = CreateChannalManager(hid_, [this] { return Service(); });
    if (!manager) LogError("GetDefaultChannalManager", manager.error());
    handler_ = std::make_unique<ConnectHandler>(std::move(manager));
    made_.store(handler_.get());
  });
  return *handler_;
}

std::shared_ptr<Env> CurrentEnv() {
  auto& s = Slot();
  std::lock_guard lock(s.mu);
  return s.env;
}

std::shared_ptr<Env> InstallEnv(std::shared_ptr<Env> env) {
  auto& s = Slot();
  std::lock_guard lock(s.mu);
  auto old = std::move(s.env);
  s.env = env ? std::move(env) : std::make_shared<Env>();
  return old;
}

std::shared_ptr<ConnectHandler> GetDefaultConnectHandler() {
  auto env = CurrentEnv();
  auto* handler = &env->Handler();
  return std::shared_ptr<ConnectHandler>(std::move(env), handler);
}

std::shared_ptr<const Pmr3Service> CurrentPmr3Service() { return CurrentEnv()->Service(); }

}  // namespace mw::pmr3
