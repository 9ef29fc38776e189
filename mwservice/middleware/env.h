#pragma once
// What the key middleware takes from the process instead of from globals: the hooks through
// which it asks the user, the password policy, the switches start-up reads from the
// configuration and the end a watchdog calls. Start-up builds one and installs it before the
// drivers load; the web methods take it from their request, the key tree from the device it
// works on; each test builds its own.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mwservice/middleware/device_admin.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/middleware/skf_load_reg.h"
#include "mwservice/middleware/watchdog.h"

namespace mw::middleware {

// One value that requests read while start-up or a method replaces it.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  void Set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  T Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

struct Env {
  // The user-interaction hooks: empty until the user interface installs its own
  // (ui/default_ui.h); a caller that finds one empty fails with 0xE00C1001.
  Guarded<std::shared_ptr<Loginer>> loginer;
  Guarded<std::shared_ptr<DeviceAppLoginer>> deviceAppLoginer;
  Guarded<std::shared_ptr<PasswordChanger>> passwordChanger;
  Guarded<std::shared_ptr<DeviceSelector>> deviceSelector;
  Guarded<std::shared_ptr<CertSelector>> certSelector;

  PasswordPolicies policies;

  // Six digits; an empty setting keeps the default.
  Guarded<std::string> defaultUserPin{kDefaultUserPin};
  // The switch enableSM2NegativeSignature: read an SM2 r or s that is DER-encoded as a
  // negative integer as the unsigned value of its bytes.
  std::atomic<bool> enableSM2NegativeSignature{false};
  // The section skfLoadReg: without it the registry drivers are not read.
  Guarded<std::optional<SkfLoadWinReg>> skfLoadWinReg;

  // The program's end that a watchdog past its limit calls (watchdog.h).
  WatchdogEnd watchdogEnd;
};

// The environment of the key tree and of the free functions that keep the system's names;
// a default one until start-up or a test installs its own.
std::shared_ptr<Env> CurrentEnv();
// Installs env (none: a new default one) and answers the one it replaces.
std::shared_ptr<Env> InstallEnv(std::shared_ptr<Env> env);

// The environment a key object belongs to: its device's, or the installed one when the
// device has gone.
std::shared_ptr<Env> EnvOf(const Device* device);
std::shared_ptr<Env> EnvOf(const App& app);

}  // namespace mw::middleware
