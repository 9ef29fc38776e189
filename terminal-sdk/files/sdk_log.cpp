#include "terminal-sdk/files/sdk_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/private_folder.h"
#include "terminal-sdk/files/work_folder.h"

namespace sdk {
namespace {

constexpr off_t kLogCap = 10'240'000;

std::string Stamp() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "[ %d:%02d:%02d  %02d:%02d:%02d:%03d ]", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

}  // namespace

int SdkLog::WriteLog(std::string_view text) {
  std::string line = Stamp() + " " + std::to_string(::getpid()) + "  ";
  line.append(text);
  line += "\r\n";
  std::lock_guard lk(mu_);
  const std::string fs = FsPath(path_);
  if (!platform::CheckPrivateFolder(platform::DirName(fs))) return -1;
  int fd = ::open(fs.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // One write of the whole line: appends of whole lines do not interleave.
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return 0;
}

int SdkLog::Line(std::string_view label, std::string_view text) {
  std::string line = platform::Utf8ToGbkLossy(label);
  line.append(text);
  return WriteLog(line);
}

void SdkLog::TrimAtStart(const std::string& path) {
  const std::string fs = FsPath(path);
  if (!platform::CheckPrivateFolder(platform::DirName(fs))) return;
  int fd = ::open(fs.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLogCap) {
    if (::ftruncate(fd, 0) != 0) {
      // Left as it is: the lines then go after the old ones.
    }
  }
  ::close(fd);
}

}  // namespace sdk
