#pragma once
// Runs a piece of work under a time limit. A vendor library that blocks must not leave the
// service hanging with its locks held: past the limit the watchdog reports and ends the
// process with exit code 1, through the program's orderly end when it has handed one.

#include <chrono>
#include <functional>
#include <mutex>

namespace mw::middleware {

// Runs `work` on the calling thread. `onDone` runs on the watchdog's thread when the work
// ended in time; otherwise `onTimeout` runs there and the process ends with code 1. The
// watchdog's thread is joined before this returns.
void RunWatched(std::chrono::nanoseconds limit, const std::function<void()>& work,
                const std::function<void()>& onDone, const std::function<void()>& onTimeout);

// The program's end, which a watchdog past its limit calls with code 1 on its own thread;
// it must return at once (the stuck work still holds its locks). Without one, the watchdog
// ends the process itself with _exit(1), running no destructor. Each environment (env.h)
// has one; the watchdog calls the installed environment's.
class WatchdogEnd {
 public:
  void Set(std::function<void(int code)> end);
  // Calls the end with code under the lock, so that once Set(nullptr) has returned the old
  // end is never called; false when there is none.
  bool Call(int code);

 private:
  std::mutex mu_;
  std::function<void(int)> end_;  // guarded by mu_
};

void SetWatchdogEnd(std::function<void(int code)> end);

}  // namespace mw::middleware
