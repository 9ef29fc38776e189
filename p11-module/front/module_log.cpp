#include "p11-module/front/module_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/folders.h"

namespace p11::front {
namespace {

void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

std::string ProgramName() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "?";
  return platform::BaseName(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace

ModuleLog::~ModuleLog() { Close(); }

void ModuleLog::Open(const std::string& path) {
  Close();
  if (path.empty()) return;
  if (!platform::MakeFolders(platform::DirName(path), 0700)) return;
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void ModuleLog::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ModuleLog::WriteHeader() {
  if (fd_ < 0) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char line[4200];
  int n =
      std::snprintf(line, sizeof line, "[%s %d-%02d-%02d %02d:%02d:%02d] \n", ProgramName().c_str(),
                    tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n > 0) WriteAll(fd_, line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

void ModuleLog::Write(const char* format, ...) {
  if (fd_ < 0) return;
  constexpr size_t kMax = 1024;
  char line[kMax + 2];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, kMax + 1, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = std::min(static_cast<size_t>(n), kMax);
  line[len] = '\n';
  WriteAll(fd_, line, len + 1);
}

}  // namespace p11::front
