#pragma once
// A notify of terminal arrivals for the tests of what runs at an arrival: each Arrive hands
// the detector's wait one arrival (id 1); UnRegister ends the waits.

#include <condition_variable>
#include <mutex>

#include "mwservice/pmr3/connect/detect/device_notify.h"

namespace mw::pmr3::connect::detect::testing {

class ArrivalsOnDemand : public DeviceNotify {
 public:
  Status Register() override { return {}; }
  Status UnRegister() override {
    std::lock_guard l(mu_);
    stopped_ = true;
    cv_.notify_all();
    return {};
  }
  int WaitDevice() override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return stopped_ || pending_ > 0; });
    if (stopped_) return 0;
    --pending_;
    return 1;
  }
  void Arrive() {
    std::lock_guard l(mu_);
    ++pending_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0;
  bool stopped_ = false;
};

}  // namespace mw::pmr3::connect::detect::testing
