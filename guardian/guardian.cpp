#include "guardian/guardian.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/executable.h"
#include "platform/folders.h"
#include "platform/named_mutex.h"
#include "platform/process.h"

namespace klws {
namespace {

using Clock = std::chrono::steady_clock;

void Complain(const std::string& text) { std::fprintf(stderr, "KLWSGuardian: %s\n", text.c_str()); }

// Waits while a service holds its mutex; whether one did. A failed probe counts as no
// service: the exit is then counted, which ends the guardian rather than spinning.
bool WaitForRunningService() {
  auto held = platform::WaitNamedMutexReleased(kServiceMutex);
  if (!held) {
    Complain(held.error());
    return false;
  }
  return *held;
}

class Watcher {
 public:
  Watcher(const GuardianLimits& limits, std::string service)
      : limits_(limits), service_(std::move(service)) {}

  void Run() {
    // A service already running is left alone until it ends.
    WaitForRunningService();
    while (platform::PathExists(service_)) {
      if (!RunOnce()) break;
      std::this_thread::sleep_for(limits_.pause);
    }
  }

 private:
  // One start of the service; false when the guardian is to stop.
  bool RunOnce() {
    const auto start = Clock::now();
    platform::ProcessSpec spec;
    spec.program = service_;
    spec.closeStdin = true;
    auto proc = platform::Process::Start(std::move(spec));
    if (!proc) {
      Complain("cannot start " + service_ + ": " + proc.error());
      return false;
    }
    (void)(*proc)->Wait();
    if (Clock::now() - start >= limits_.goodRun) {
      quickFailures_ = 0;
      return true;
    }
    // A copy that gave way to one already running is not a failure.
    if (WaitForRunningService()) return true;
    return ++quickFailures_ < limits_.maxQuickFailures;
  }

  const GuardianLimits limits_;
  const std::string service_;
  int quickFailures_ = 0;
};

}  // namespace

int RunGuardian(const GuardianLimits& limits) {
  auto mutex = platform::NamedMutex::Open(kGuardianMutex);
  // Without the mutex a second guardian could not be kept out.
  if (!mutex) {
    Complain(mutex.error());
    return -1;
  }
  auto locked = mutex->TryLock();
  if (!locked) {
    Complain(locked.error());
    return -1;
  }
  if (!*locked) return 0;

  auto dir = platform::ExecutableDir();
  if (!dir) {
    Complain(dir.error());
    return -1;
  }
  const std::string service = platform::JoinPath(*dir, kServiceFile);
  if (!platform::PathExists(service)) return -1;

  bool ended = false;
  while (!ended) {
    try {
      std::thread watcher([&] {
        Watcher(limits, service).Run();
        ended = true;
      });
      watcher.join();
    } catch (const std::system_error& e) {
      // No thread now; try again a moment later.
      Complain(std::string("cannot start the watcher: ") + e.what());
      std::this_thread::sleep_for(limits.pause);
    }
  }
  return 0;
}

}  // namespace klws
