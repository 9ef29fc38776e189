#include "platform/process_lookup.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

namespace platform {
namespace {

std::string_view WithoutExe(std::string_view name) {
  constexpr std::string_view kExe = ".exe";
  if (name.size() > kExe.size() && name.substr(name.size() - kExe.size()) == kExe) {
    name.remove_suffix(kExe.size());
  }
  return name;
}

// Whether the process has ended: gone, or a zombie.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// The file name of the program the process runs; empty for one that has ended (a zombie
// runs nothing) and for kernel threads, which run no program file.
std::string ImageOf(const std::string& dir, pid_t pid) {
  if (Ended(pid)) return {};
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

}  // namespace

std::vector<pid_t> FindProcessesByImage(const std::string& imageName) {
  std::vector<pid_t> out;
  const std::string_view want = WithoutExe(imageName);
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
    if (WithoutExe(ImageOf(dir, static_cast<pid_t>(pid))) == want) {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

bool WaitForProcessEnd(pid_t pid, std::optional<std::chrono::milliseconds> limit) {
  const auto deadline = limit ? std::chrono::steady_clock::now() + *limit
                              : std::chrono::steady_clock::time_point::max();
  // A process descriptor becomes readable when the process ends, child or not.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    for (;;) {
      int timeout = -1;
      if (limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, timeout);
      if (r < 0 && errno == EINTR) continue;
      ::close(fd);
      return r > 0 || Ended(pid);
    }
  }
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace platform
