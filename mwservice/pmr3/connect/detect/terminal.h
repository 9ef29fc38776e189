#pragma once
// What the terminal client keeps while the service runs: the service's offer to the terminal
// (set by the start when pmr3Config.json has a "service" section), the one connect handler and
// the one detector of arrivals, each made on first use. The service's start-up owns one and
// hands it to the methods; each test builds its own.

#include <functional>
#include <memory>
#include <mutex>

#include "mwservice/common/error.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/detect/device_detect.h"
#include "mwservice/pmr3/connect/detect/device_notify.h"
#include "mwservice/pmr3/service/core/pmr3_service.h"

namespace mw::pmr3::connect::handler {
class ConnectHandler;
}  // namespace mw::pmr3::connect::handler

namespace mw::pmr3::connect::detect {

// A call whose environment holds no terminal client (only a test builds one so).
inline constexpr const char* kErrNoTerminalClient = "terminal client not started";

struct TerminalOptions {
  channal::hid::HidConnector* hid = nullptr;  // none: one of its own over the process's library
  std::function<std::shared_ptr<DeviceNotify>()> makeNotify;  // none: the udev one
  // The detector's; its handler, when none is given, is this terminal's.
  DetectOptions detect;
};

class Terminal {
 public:
  explicit Terminal(TerminalOptions options = {});
  ~Terminal();  // StopDetect, StopScreenShare
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::shared_ptr<const service::core::Pmr3Service> Service() const;
  void SetService(std::shared_ptr<const service::core::Pmr3Service> service);

  // Made by the first caller (from pmr3Config.json, read once) while others wait.
  std::shared_ptr<handler::ConnectHandler> Handler();
  channal::hid::HidConnector& Hid() { return hid_; }

  // Made by the first call while concurrent ones wait: the notify, Register, then the waiting
  // task. When Register fails, this and every later call answer kErrDetectInit; after a stop
  // none is made, and the stopped one is answered.
  Result<std::shared_ptr<DeviceDetect>> Detect();
  // No arrival starts an action any more; the tasks are not waited for.
  void RequestStopDetect();
  // RequestStopDetect, then joins the detector's tasks.
  void StopDetect();
  // The orderly stop of the handler's screen share (cancelled, closed, its tasks joined); a
  // handler not made yet is not made for it.
  void StopScreenShare();

  // Runs of the app update never overlap: one package is written and read at a time.
  std::mutex& AppUpdateLock() { return appUpdate_; }

  // For tests: the next Handler reads pmr3Config.json anew; the handler before stops its
  // share.
  void ReloadHandler();
  // For tests: detect becomes the detector, as made; answers the one it replaces, not stopped.
  std::shared_ptr<DeviceDetect> InstallDetect(std::shared_ptr<DeviceDetect> detect);

 private:
  // No detector is made from now on; answers the one made, if any.
  std::shared_ptr<DeviceDetect> MarkDetectStopped();

  // Declared first: it goes last, after the handler that sends through it.
  std::unique_ptr<channal::hid::HidConnector> ownHid_;
  channal::hid::HidConnector& hid_;
  std::function<std::shared_ptr<DeviceNotify>()> makeNotify_;
  DetectOptions detectOptions_;

  mutable std::mutex mu_;
  std::shared_ptr<const service::core::Pmr3Service> service_;

  std::mutex handlerMu_;
  std::shared_ptr<handler::ConnectHandler> handler_;

  std::mutex detectMu_;
  bool detectMade_ = false;
  bool detectStopped_ = false;
  std::shared_ptr<DeviceDetect> detect_;

  std::mutex appUpdate_;
};

}  // namespace mw::pmr3::connect::detect
