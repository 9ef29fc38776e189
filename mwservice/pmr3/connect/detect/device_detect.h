#pragma once
// The detector of terminal arrivals: waits for the notify's arrivals, acts on one at most
// every 5 s, asks the arrived terminal for its device information (retrying every 3 s) and
// hands it to the registered actions. The terminal client keeps one (Terminal::Detect).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/task_group.h"
#include "mwservice/pmr3/connect/detect/device_notify.h"
#include "mwservice/pmr3/connect/handler/commands.h"

namespace mw::pmr3::connect::handler {
class ConnectHandler;
}  // namespace mw::pmr3::connect::handler

namespace mw::pmr3::connect::detect {

inline constexpr const char* kErrDetectInit = "DeviceDetect init failed";

using PMRDeviceInsertCallback =
    std::function<void(int id, std::shared_ptr<const handler::GetDeviceInfoResponse>)>;

// The detector's time: the steady clock for the window between arrivals, the wall clock for
// the log, and waits that a stop ends at once. A test's clock moves when the test says.
class DetectClock {
 public:
  virtual ~DetectClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual std::chrono::system_clock::time_point WallNow() = 0;
  // Waits d, or less when stop is requested.
  virtual void Sleep(std::chrono::nanoseconds d, std::stop_token stop) = 0;
};

// The machine's clocks.
std::shared_ptr<DetectClock> RealDetectClock();

struct DetectOptions {
  std::shared_ptr<DetectClock> clock;                                 // none: the machine's
  std::function<std::shared_ptr<handler::ConnectHandler>()> handler;  // none: no terminal answers
  // Before the first wait for an arrival.
  std::chrono::milliseconds startDelay{2000};
  // Before each GetDeviceInfo: the terminal's app needs a moment after plugging in.
  std::chrono::milliseconds retryPause{3000};
  // An arrival sooner than this after the last one acted on is ignored.
  std::chrono::milliseconds ignoreWindow{5000};
};

class DeviceDetect {
 public:
  explicit DeviceDetect(std::shared_ptr<DeviceNotify> notify, DetectOptions options = {});
  ~DeviceDetect();  // Stop
  DeviceDetect(const DeviceDetect&) = delete;
  DeviceDetect& operator=(const DeviceDetect&) = delete;

  // Actions run in registration order, on the arrival's task, with one record for all.
  void OnDevice(PMRDeviceInsertCallback cb);
  Status Register();
  Status UnRegister();
  // Starts the waiting task unless it runs; it ends when the notify answers no id.
  void RunWaitRoutine();
  // UnRegisters and ends the waits; an arrival's task runs no further action. For good; the
  // tasks may still be in an action.
  void RequestStop();
  // RequestStop, then joins every task started.
  void Stop();

  // The last device information read; none before the first.
  std::shared_ptr<const handler::GetDeviceInfoResponse> DeviceInfo() const;
  // When the last arrival acted on came (the clock's steady time).
  std::optional<std::chrono::steady_clock::time_point> LastDeviceEvent() const;

  // Tries of GetDeviceInfo for one arrival; 0 or less means 30.
  std::atomic<int> GetDeviceInfoRetryTimes{0};

 private:
  void WaitRoutine();
  void runCallback(int id);
  // False when Stop ended the pause.
  bool Pause(std::chrono::nanoseconds d);

  const std::shared_ptr<DeviceNotify> notify_;
  DetectOptions o_;

  mutable std::mutex mu_;  // the three below
  std::vector<PMRDeviceInsertCallback> callbacks_;
  std::shared_ptr<const handler::GetDeviceInfoResponse> deviceInfo_;
  std::optional<std::chrono::steady_clock::time_point> lastDeviceEvent_;

  std::mutex runMu_;
  bool routineRuns_ = false;
  std::stop_source stop_;
  common::TaskGroup tasks_;
};

}  // namespace mw::pmr3::connect::detect
