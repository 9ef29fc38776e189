#include "mwservice/common/notification/native/timers.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace mw::common::notification::native {
namespace {

class ThreadTimer : public Timer {
 public:
  ThreadTimer(std::chrono::milliseconds d, std::function<void()> fn)
      : thread_([this, d, fn = std::move(fn)](std::stop_token stop) {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, stop, d, [] { return false; }) || stop.stop_requested()) return;
          lock.unlock();
          fn();
        }) {}
  // The jthread asks its thread to stop and joins it.
  ~ThreadTimer() override = default;

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;  // last: it goes first, while mu_ and cv_ still exist
};

class SystemClockTimers : public Timers {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  std::unique_ptr<Timer> After(std::chrono::milliseconds d, std::function<void()> fn) override {
    return std::make_unique<ThreadTimer>(d, std::move(fn));
  }
};

}  // namespace

std::shared_ptr<Timers> SystemTimers() { return std::make_shared<SystemClockTimers>(); }

}  // namespace mw::common::notification::native
