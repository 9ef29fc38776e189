#pragma once
// What the terminal client keeps for the whole process: the service's offer to the terminal
// (made by Start when pmr3Config.json has a "service" section) and the one connect handler,
// made on first use. Start-up uses the installed environment; each test builds its own.

#include <atomic>
#include <memory>
#include <mutex>

#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/service/core/pmr3_service.h"

namespace mw::pmr3 {

class ConnectHandler;

class Env {
 public:
  Env();
  ~Env();
  // The HID device's connector; the process's unless a test gives its own.
  explicit Env(hid::HidConnector& hid);

  std::shared_ptr<const Pmr3Service> Service() const;
  void SetService(std::shared_ptr<const Pmr3Service> service);

  // Made by the first caller (from pmr3Config.json, read once) while others wait.
  ConnectHandler& Handler();
  hid::HidConnector& Hid() { return hid_; }
  // The orderly stop of the handler's screen share (cancelled, closed, its tasks joined); a
  // handler not made yet is not made for it.
  void StopScreenShare();

 private:
  hid::HidConnector& hid_;
  mutable std::mutex mu_;
  std::shared_ptr<const Pmr3Service> service_;
  std::once_flag handlerOnce_;
  std::unique_ptr<ConnectHandler> handler_;
  std::atomic<ConnectHandler*> made_{nullptr};
};

// The installed environment; a default one until start-up or a test installs its own.
std::shared_ptr<Env> CurrentEnv();
// Installs env (none: a new default one) and answers the one it replaces.
std::shared_ptr<Env> InstallEnv(std::shared_ptr<Env> env);

// The installed environment's handler (kept alive with it) and service.
std::shared_ptr<ConnectHandler> GetDefaultConnectHandler();
std::shared_ptr<const Pmr3Service> CurrentPmr3Service();

}  // namespace mw::pmr3
