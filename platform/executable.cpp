#include "platform/executable.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {
namespace {
std::mutex g_mu;
std::string g_override;
std::string g_error;
}  // namespace

tl::expected<std::string, std::string> ExecutablePath() {
  {
    std::lock_guard lock(g_mu);
    if (!g_error.empty()) return tl::unexpected(g_error);
    if (!g_override.empty()) return g_override;
  }
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return tl::unexpected(std::string("readlink /proc/self/exe: ") + strerror(errno));
  if (static_cast<size_t>(n) >= buf.size())
    return tl::unexpected(std::string("executable path too long"));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

tl::expected<std::string, std::string> ExecutableDir() {
  auto p = ExecutablePath();
  if (!p) return p;
  auto slash = p->rfind('/');
  if (slash == std::string::npos) return std::string(".");
  if (slash == 0) return std::string("/");
  return p->substr(0, slash);
}

void SetExecutablePathForTesting(const std::string& path) {
  std::lock_guard lock(g_mu);
  g_override = path;
}

void SetExecutablePathErrorForTesting(const std::string& error) {
  std::lock_guard lock(g_mu);
  g_error = error;
}

}  // namespace platform
