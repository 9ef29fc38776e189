#include "mwservice/monitor/proc/proc.h"

#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "mwservice/common/monitor_log.h"
#include "platform/process_lookup.h"

namespace mw::monitor::proc {
namespace {

constexpr int kPolls = 20;
constexpr std::chrono::milliseconds kPollPause{200};

std::mutex killMu;
std::function<int(pid_t, int)> killFn;

int Kill(pid_t pid, int sig) {
  std::function<int(pid_t, int)> f;
  {
    std::lock_guard lock(killMu);
    f = killFn;
  }
  return f ? f(pid, sig) : ::kill(pid, sig);
}

}  // namespace

bool IsProcessExist(const std::string& imageName) {
  return !platform::FindProcessesByImage(imageName).empty();
}

Result<bool> StopProcess(const std::string& imageName) {
  auto pids = platform::FindProcessesByImage(imageName);
  if (pids.empty()) return false;
  const auto start = std::chrono::steady_clock::now();
  for (pid_t pid : pids) Kill(pid, SIGKILL);
  for (int i = 0; i < kPolls; ++i) {
    if (!IsProcessExist(imageName)) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      common::monitor::LogInfo(imageName + " is Stopped.",
                               "cost time: " + std::to_string(ms) + "ms");
      return true;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  return Fail("无法结束进程" + imageName);
}

void SetKillForTesting(std::function<int(pid_t, int)> kill) {
  std::lock_guard lock(killMu);
  killFn = std::move(kill);
}

}  // namespace mw::monitor::proc
