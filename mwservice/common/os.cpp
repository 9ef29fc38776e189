#include "mwservice/common/os.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/executable.h"
#include "platform/folders.h"
#include "platform/net_interfaces.h"
#include "platform/special_folders.h"

namespace mw::common {

Result<std::string> GetOsFolder(const std::string& name) {
  if (name == "WINDOWS_LOCAL_DATA") {
    auto folder = platform::LocalDataFolder();
    if (!folder) return Fail("获取文件夹错误");
    // Per-user data: no other user may read or plant files in it.
    if (!platform::MakeFolders(*folder, 0700)) return Fail("获取文件夹错误");
    return *folder;
  }
  if (name == "WINDOWS_SYSTEM") return platform::SystemLibraryFolder();
  if (name == "WINDOWS_SYSTEMX86") return platform::SystemLibraryFolder32();
  return Fail("系统不支持此文件夹");
}

std::vector<std::string> GetClientMac() {
  auto list = platform::NetInterfaces();
  if (!list) return {};
  return ClientMacs(*list);
}

std::vector<std::string> ClientMacs(const std::vector<platform::NetInterface>& interfaces) {
  std::vector<std::string> out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (const auto& ni : interfaces) {
    if (ni.loopback || ni.mtu <= 0 || ni.name.find("VMware") != std::string::npos ||
        ni.hardwareAddr.empty())
      continue;
    std::string mac;
    for (size_t i = 0; i < ni.hardwareAddr.size(); ++i) {
      if (i) mac += ':';
      mac += kHex[ni.hardwareAddr[i] >> 4];
      mac += kHex[ni.hardwareAddr[i] & 15];
    }
    out.push_back(std::move(mac));
  }
  return out;
}

Result<int64_t> GetFileSize(int fd) {
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return Fail(std::string("seek: ") + std::strerror(errno));
  if (::lseek(fd, 0, SEEK_SET) < 0) return Fail(std::string("seek: ") + std::strerror(errno));
  return static_cast<int64_t>(end);
}

Result<int64_t> GetFileSize(std::FILE* file) {
  if (::fseeko(file, 0, SEEK_END) != 0) return Fail(std::string("seek: ") + std::strerror(errno));
  off_t end = ::ftello(file);
  if (end < 0 || ::fseeko(file, 0, SEEK_SET) != 0)
    return Fail(std::string("seek: ") + std::strerror(errno));
  return static_cast<int64_t>(end);
}

Result<std::string> GetFilePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  MW_TRY_ASSIGN(auto&& dir, platform::ExecutableDir());
  return platform::JoinPath(dir, path);
}

Result<std::string> GetMoudleUserDataFolder(const std::string& /*module*/) {
  MW_TRY_ASSIGN(auto&& dir, platform::ExecutableDir());
  return dir;
}

}  // namespace mw::common
