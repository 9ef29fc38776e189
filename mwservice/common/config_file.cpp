#include "mwservice/common/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mwservice/common/log.h"
#include "platform/executable.h"
#include "platform/folders.h"

namespace mw::common {
namespace {

// <R>/config for the executable at exe, created when missing.
Result<std::string> ConfigFolderOf(const std::string& exe) {
  // <exe>/../.. is the executable's grandparent folder; R is its parent.
  std::string root = platform::DirName(platform::JoinPath(exe, "../.."));
  std::string folder = platform::JoinPath(root, "config");
  // Never world-writable: other users must not plant configuration here.
  MW_TRY(platform::MakeFolders(folder, 0755));
  return folder;
}

}  // namespace

Result<std::string> GetConfigFolder() {
  MW_TRY_ASSIGN(auto&& exe, platform::ExecutablePath());
  return ConfigFolderOf(exe);
}

bool FileExist(const std::string& path) { return platform::PathExists(path); }

Result<std::string> FindConfigFile(const std::string& module, const std::string& file) {
  MW_TRY_ASSIGN(auto&& exe, platform::ExecutablePath());
  MW_TRY_ASSIGN(auto&& folder, ConfigFolderOf(exe));
  std::string candidate = platform::JoinPath(platform::JoinPath(folder, module), file);
  if (FileExist(candidate)) {
    LogInfo("find config " + file + " of moudle " + module + " from " + candidate);
    return candidate;
  }
  std::string beside = platform::JoinPath(platform::DirName(exe), file);
  LogInfo("find config " + file + " of moudle " + module + " from" + beside);
  return beside;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + strerror(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = "read " + path + ": " + strerror(errno);
      ::close(fd);
      return Fail(err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace mw::common
