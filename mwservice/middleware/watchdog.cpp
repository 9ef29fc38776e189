#include "mwservice/middleware/watchdog.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "mwservice/common/log.h"
#include "mwservice/middleware/env.h"

namespace mw::middleware {
void WatchdogEnd::Set(std::function<void(int code)> end) {
  std::lock_guard lock(mu_);
  end_ = std::move(end);
}

bool WatchdogEnd::Call(int code) {
  std::lock_guard lock(mu_);
  if (!end_) return false;
  end_(code);
  return true;
}

void SetWatchdogEnd(std::function<void(int code)> end) {
  CurrentEnv()->watchdogEnd.Set(std::move(end));
}

void RunWatched(std::chrono::nanoseconds limit, const std::function<void()>& work,
                const std::function<void()>& onDone, const std::function<void()>& onTimeout) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, limit, [&] { return done; })) {
      lock.unlock();
      onDone();
      return;
    }
    lock.unlock();
    onTimeout();
    if (!CurrentEnv()->watchdogEnd.Call(1)) {
      log::CloseLogFile();  // the lines that say why
      _exit(1);
    }
  });
  work();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
}

}  // namespace mw::middleware
