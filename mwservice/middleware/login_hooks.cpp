#include "mwservice/middleware/login_hooks.h"

#include <future>
#include <map>
#include <mutex>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/merror.h"

namespace mw::middleware {
namespace {

struct Hooks {
  std::mutex mu;
  std::shared_ptr<Loginer> loginer;
  std::shared_ptr<DeviceAppLoginer> appLoginer;
  std::shared_ptr<PasswordChanger> changer;
};

Hooks& H() {
  static Hooks* hooks = new Hooks();  // read until the process ends
  return *hooks;
}

// The logins running now, by application. An entry lives only while its login runs, and
// its caller holds the application, so the address names one object.
struct Flights {
  std::mutex mu;
  std::map<const App*, std::shared_future<Status>> running;
};

Flights& F() {
  static Flights* flights = new Flights();
  return *flights;
}

}  // namespace

void SetLoginer(std::shared_ptr<Loginer> hook) {
  std::lock_guard lock(H().mu);
  H().loginer = std::move(hook);
}

void SetDeviceAppLoginer(std::shared_ptr<DeviceAppLoginer> hook) {
  std::lock_guard lock(H().mu);
  H().appLoginer = std::move(hook);
}

void SetPasswordChanger(std::shared_ptr<PasswordChanger> hook) {
  std::lock_guard lock(H().mu);
  H().changer = std::move(hook);
}

std::shared_ptr<Loginer> GetLoginer() {
  std::lock_guard lock(H().mu);
  return H().loginer;
}

std::shared_ptr<DeviceAppLoginer> GetDeviceAppLoginer() {
  std::lock_guard lock(H().mu);
  return H().appLoginer;
}

std::shared_ptr<PasswordChanger> GetPasswordChanger() {
  std::lock_guard lock(H().mu);
  return H().changer;
}

Status SharedLogin(const App& app, const std::function<Status()>& login) {
  std::promise<Status> mine;
  {
    std::unique_lock lock(F().mu);
    auto it = F().running.find(&app);
    if (it != F().running.end()) {
      auto other = it->second;
      lock.unlock();
      return other.get();
    }
    F().running.emplace(&app, mine.get_future().share());
  }
  Status result = login();
  {
    std::lock_guard lock(F().mu);
    F().running.erase(&app);
  }
  mine.set_value(result);
  return result;
}

Status RunDeviceAppLogin(const AppPtr& app) {
  auto hook = GetDeviceAppLoginer();
  if (!hook) return Fail(MError(ErrNoUi));
  return SharedLogin(*app, [&] { return hook->Login(app); });
}

Status RunCertLogin(const CertPtr& cert) {
  auto hook = GetLoginer();
  if (!hook) return Fail(MError(ErrNoUi));
  auto app = cert->GetApp();
  if (!app) return Fail(RemovedError());
  return SharedLogin(*app, [&] { return hook->Login(cert); });
}

}  // namespace mw::middleware
