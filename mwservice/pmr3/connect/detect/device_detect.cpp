#include "mwservice/pmr3/connect/detect/device_detect.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <utility>

#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"

namespace mw::pmr3::connect::detect {
namespace {

class RealClock : public DetectClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() override {
    return std::chrono::system_clock::now();
  }
  void Sleep(std::chrono::nanoseconds d, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    cv.wait_for(l, stop, d, [] { return false; });
  }
};

// "2006-01-02 15:04:05.123 +0800 CST": local time, the fraction without its trailing zeros.
std::string EventTime(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  time_t tt = std::chrono::system_clock::to_time_t(secs);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char date[32], zone[64], frac[24] = "";
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  strftime(zone, sizeof zone, "%z %Z", &tm);
  if (ns > 0) {
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
    for (char* end = frac + 9; *end == '0'; --end) *end = '\0';
  }
  return std::string(date) + frac + " " + zone;
}

}  // namespace

std::shared_ptr<DetectClock> RealDetectClock() {
  static const auto clock = std::make_shared<RealClock>();
  return clock;
}

DeviceDetect::DeviceDetect(std::shared_ptr<DeviceNotify> notify, DetectOptions options)
    : notify_(std::move(notify)), o_(std::move(options)) {
  if (!o_.clock) o_.clock = RealDetectClock();
  if (!o_.handler) o_.handler = [] { return std::shared_ptr<handler::ConnectHandler>(); };
}

DeviceDetect::~DeviceDetect() { Stop(); }

void DeviceDetect::OnDevice(PMRDeviceInsertCallback cb) {
  std::lock_guard l(mu_);
  callbacks_.push_back(std::move(cb));
}

Status DeviceDetect::Register() { return notify_->Register(); }
Status DeviceDetect::UnRegister() { return notify_->UnRegister(); }

void DeviceDetect::RunWaitRoutine() {
  std::lock_guard l(runMu_);
  if (routineRuns_ || stop_.stop_requested()) return;
  routineRuns_ = true;
  tasks_.Spawn([this] { WaitRoutine(); });
}

void DeviceDetect::RequestStop() {
  {
    std::lock_guard l(runMu_);
    if (stop_.stop_requested()) return;
    stop_.request_stop();
  }
  if (auto st = notify_->UnRegister(); !st) config::LogError("DeviceDetect Stop", st.error());
}

void DeviceDetect::Stop() {
  RequestStop();
  tasks_.Wait();
}

std::shared_ptr<const handler::GetDeviceInfoResponse> DeviceDetect::DeviceInfo() const {
  std::lock_guard l(mu_);
  return deviceInfo_;
}

std::optional<std::chrono::steady_clock::time_point> DeviceDetect::LastDeviceEvent() const {
  std::lock_guard l(mu_);
  return lastDeviceEvent_;
}

bool DeviceDetect::Pause(std::chrono::nanoseconds d) {
  if (stop_.stop_requested()) return false;
  o_.clock->Sleep(d, stop_.get_token());
  return !stop_.stop_requested();
}

void DeviceDetect::WaitRoutine() {
  if (Pause(o_.startDelay)) {
    for (;;) {
      const int id = notify_->WaitDevice();
      if (id <= 0 || stop_.stop_requested()) break;
      config::LogInfo("runWaitRoutine", "device id=" + std::to_string(id));
      std::unique_lock l(mu_);
      const auto now = o_.clock->Now();
      if (lastDeviceEvent_ && now - *lastDeviceEvent_ < o_.ignoreWindow) {
        l.unlock();
        config::LogInfo(
            "RunWaitRoutine",
            "fire device event in 5 seconds, ignore this event, deviceId=" + std::to_string(id));
        continue;
      }
      lastDeviceEvent_ = now;
      l.unlock();
      config::LogInfo("RunWaitRoutine", "fire device event, deviceId=" + std::to_string(id) +
                                            ", at time " + EventTime(o_.clock->WallNow()));
      tasks_.Spawn([this, id] { runCallback(id); });
    }
  }
  std::lock_guard l(runMu_);
  routineRuns_ = false;
}

void DeviceDetect::runCallback(int id) {
  config::LogInfo("runCallback", "detect device id=" + std::to_string(id));
  int tries = GetDeviceInfoRetryTimes.load();
  if (tries <= 0) tries = 30;
  auto info = std::make_shared<handler::GetDeviceInfoResponse>();
  for (int i = 0; i < tries; ++i) {
    if (!Pause(o_.retryPause)) return;
    handler::GetDeviceInfoRequest req;
    auto handler = o_.handler();
    Status st = Fail("no connect handler");
    if (handler) st = handler->GetDeviceInfo(req, *info);
    if (!st) {
      config::LogError("runCallback", Error::Text("GetDeviceInfo error: " + st.error().What() +
                                                  ", tryTimes " + std::to_string(i)));
      continue;
    }
    config::LogInfo("runCallback", "get device info ok, device id=" + std::to_string(id));
    std::vector<PMRDeviceInsertCallback> callbacks;
    {
      std::lock_guard l(mu_);
      deviceInfo_ = info;
      callbacks = callbacks_;
    }
    for (const auto& cb : callbacks) {
      // Once the service stops, no further action begins (a share, an update).
      if (stop_.stop_requested()) return;
      // One failing action does not keep the event from the others.
      try {
        cb(id, info);
      } catch (const std::exception& e) {
        config::LogError("runCallback",
                         Error::Text(std::string("device action failed: ") + e.what()));
      }
    }
    return;
  }
}

}  // namespace mw::pmr3::connect::detect
