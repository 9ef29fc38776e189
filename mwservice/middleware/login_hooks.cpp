#include "mwservice/middleware/login_hooks.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "mwservice/common/cancel_signal.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/log.h"
#include "mwservice/middleware/merror.h"

namespace mw::middleware {
namespace {

// One running login and the calls that wait for it. Its dialog serves them all: it ends when
// the page of each has gone, and stays while a call of the service's own (no page) waits.
struct Flight {
  std::mutex mu;
  std::condition_variable done;
  std::optional<Status> result;
  int pages = 0;         // waiting calls whose page is still there
  bool unowned = false;  // a call without a page waits
  const std::shared_ptr<common::CancelSignal> allGone = std::make_shared<common::CancelSignal>();
};

// Counts the calling call in; the hook takes it out again when its page goes.
std::unique_ptr<common::CancelHook> Join(const std::shared_ptr<Flight>& flight,
                                         const std::shared_ptr<common::CancelSignal>& page) {
  {
    std::lock_guard lock(flight->mu);
    if (!page) {
      flight->unowned = true;
      return nullptr;
    }
    ++flight->pages;
  }
  return std::make_unique<common::CancelHook>(page, [flight] {
    bool last = false;
    {
      std::lock_guard lock(flight->mu);
      last = --flight->pages == 0 && !flight->unowned;
    }
    flight->done.notify_all();
    if (last) flight->allGone->Cancel();
  });
}

// The logins running now, by application. An entry lives only while its login runs, and
// its caller holds the application, so the address names one object.
struct Flights {
  std::mutex mu;
  std::map<const App*, std::shared_ptr<Flight>> running;
};

Flights& F() {
  static Flights* flights = new Flights();
  return *flights;
}

}  // namespace

void SetLoginer(std::shared_ptr<Loginer> hook) { CurrentEnv()->loginer.Set(std::move(hook)); }

void SetDeviceAppLoginer(std::shared_ptr<DeviceAppLoginer> hook) {
  CurrentEnv()->deviceAppLoginer.Set(std::move(hook));
}

void SetPasswordChanger(std::shared_ptr<PasswordChanger> hook) {
  CurrentEnv()->passwordChanger.Set(std::move(hook));
}

std::shared_ptr<Loginer> GetLoginer() { return CurrentEnv()->loginer.Get(); }

std::shared_ptr<DeviceAppLoginer> GetDeviceAppLoginer() {
  return CurrentEnv()->deviceAppLoginer.Get();
}

std::shared_ptr<PasswordChanger> GetPasswordChanger() {
  return CurrentEnv()->passwordChanger.Get();
}

Status SharedLogin(const App& app, const std::function<Status()>& login) {
  const auto page = common::CurrentCancel();
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(F().mu);
    auto [it, added] = F().running.try_emplace(&app, nullptr);
    if (added) it->second = std::make_shared<Flight>();
    flight = it->second;
    leader = added;
  }
  const auto joined = Join(flight, page);
  if (!leader) {
    logInfo("SharedLogin", "a login of this application runs already; the call waits for it");
    std::unique_lock lock(flight->mu);
    flight->done.wait(lock, [&] { return flight->result || (page && page->Cancelled()); });
    if (flight->result) return *flight->result;
    // This call's page has gone while others still wait for the dialog.
    return Fail(common::kCancelled);
  }
  Status result;
  {
    common::ScopedCancel shared(flight->allGone);
    result = login();
  }
  {
    std::lock_guard lock(F().mu);
    F().running.erase(&app);
  }
  {
    std::lock_guard lock(flight->mu);
    flight->result = result;
  }
  flight->done.notify_all();
  return result;
}

Status RunDeviceAppLogin(const AppPtr& app) {
  auto hook = EnvOf(*app)->deviceAppLoginer.Get();
  if (!hook) return Fail(MError(ErrNoUi));
  return SharedLogin(*app, [&] { return hook->Login(app); });
}

Status RunCertLogin(const CertPtr& cert) {
  auto app = cert->GetApp();
  auto hook = EnvOf(app ? app->GetDevice().get() : nullptr)->loginer.Get();
  if (!hook) return Fail(MError(ErrNoUi));
  if (!app) return Fail(RemovedError());
  return SharedLogin(*app, [&] { return hook->Login(cert); });
}

}  // namespace mw::middleware
