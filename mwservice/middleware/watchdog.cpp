#include "mwservice/middleware/watchdog.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "mwservice/common/log.h"

namespace mw::middleware {
namespace {

std::mutex endMu;
std::function<void(int)> endHook;  // guarded by endMu

}  // namespace

void SetWatchdogEnd(std::function<void(int code)> end) {
  std::lock_guard lock(endMu);
  endHook = std::move(end);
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
    std::lock_guard end(endMu);
    if (!endHook) {
      log::CloseLogFile();  // the lines that say why
      _exit(1);
    }
    endHook(1);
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
