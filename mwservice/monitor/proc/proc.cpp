#include "mwservice/monitor/proc/proc.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "mwservice/common/monitor_log.h"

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

std::string_view WithoutExe(std::string_view name) {
  constexpr std::string_view kExe = ".exe";
  if (name.size() > kExe.size() && name.substr(name.size() - kExe.size()) == kExe) {
    name.remove_suffix(kExe.size());
  }
  return name;
}

// The file name of the program the process runs; empty for one that has ended (a zombie
// runs nothing) and for kernel threads, which run no program file.
std::string ImageOf(const std::string& dir) {
  std::ifstream stat(dir + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return {};
  char target[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path.substr(path.rfind('/') + 1);
}

// The running processes of this user whose image is name.
std::vector<pid_t> Find(const std::string& name) {
  std::vector<pid_t> out;
  const std::string_view want = WithoutExe(name);
  if (want.empty()) return out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  const uid_t me = ::geteuid();
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    if (WithoutExe(ImageOf(dir)) == want) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

}  // namespace

bool IsProcessExist(const std::string& imageName) { return !Find(imageName).empty(); }

Result<bool> StopProcess(const std::string& imageName) {
  auto pids = Find(imageName);
  if (pids.empty()) return false;
  const auto start = std::chrono::steady_clock::now();
  for (pid_t pid : pids) Kill(pid, SIGKILL);
  for (int i = 0; i < kPolls; ++i) {
    if (!IsProcessExist(imageName)) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      LogInfo(imageName + " is Stopped.", "cost time: " + std::to_string(ms) + "ms");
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
