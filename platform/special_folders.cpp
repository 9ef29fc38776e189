#include "platform/special_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/folders.h"

namespace platform {
namespace {

std::mutex g_mu;
std::string g_caBundle;

}  // namespace

tl::expected<std::string, std::string> LocalDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Relative values are to be ignored by the XDG rules.
  if (xdg && xdg[0] == '/') return CleanPath(xdg);
  const char* home = std::getenv("HOME");
  std::string h = home && home[0] == '/' ? home : "";
  if (h.empty()) {
    passwd pw{};
    passwd* res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
      h = res->pw_dir;
  }
  if (h.empty()) return tl::unexpected(std::string("no home folder"));
  return JoinPath(h, ".local/share");
}

std::string SystemLibraryFolder() {
  for (const char* d : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    if (PathExists(d)) return d;
  }
  return "/usr/lib";
}

std::string SystemLibraryFolder32() {
  for (const char* d : {"/usr/lib/i386-linux-gnu", "/usr/lib32"}) {
    if (PathExists(d)) return d;
  }
  return SystemLibraryFolder();
}

std::string SystemCaBundlePath() {
  {
    std::lock_guard lk(g_mu);
    if (!g_caBundle.empty()) return g_caBundle;
  }
  if (const char* env = std::getenv("SSL_CERT_FILE"); env && *env) return env;
  for (const char* f : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                        "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
    if (PathExists(f)) return f;
  }
  return "/etc/ssl/certs/ca-certificates.crt";
}

void SetSystemCaBundleForTesting(const std::string& path) {
  std::lock_guard lk(g_mu);
  g_caBundle = path;
}

}  // namespace platform
