#pragma once
// The one way out of the process. The first request of an end (SIGTERM or SIGINT, the last
// listener giving up, a watchdog, a failed start-up) fixes the exit code and wakes the main
// thread, which then stops and joins what the process started. The signals are read from a
// signalfd by the waiting thread: no work runs in a signal handler.

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace mw::main {

class ProcessEnd {
 public:
  // Blocks SIGTERM and SIGINT in the calling thread and so in every thread it starts later:
  // make it before any thread.
  ProcessEnd();
  ~ProcessEnd();
  ProcessEnd(const ProcessEnd&) = delete;
  ProcessEnd& operator=(const ProcessEnd&) = delete;

  // From any thread, never blocks; a later request keeps the first one's code.
  void Request(int code);
  // Until a request, or SIGTERM or SIGINT (code 0). Returns the exit code.
  int Wait();

  // From Arm on the stop has `grace`; then the process ends with the code at once. A thread
  // that never returns (a key driver stuck in its library, a dialog nobody answers) must
  // neither keep a stopped service alive nor run while static objects are destroyed.
  void Arm(int code, std::chrono::milliseconds grace);
  void Disarm();

  // Ends the process with the code, closing the log file and running no destructor.
  [[noreturn]] static void ExitNow(int code);

 private:
  sigset_t oldMask_{};
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> code_;  // guarded by mu_
  bool disarmed_ = false;    // guarded by mu_
  std::thread deadline_;
};

}  // namespace mw::main
