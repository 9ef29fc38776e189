#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mwservice/vqe/manager/manager.h"
#include "platform/private_folder.h"

namespace mw::vqe::manager {

namespace {

// The name comes from a web page: it must not reach outside the folder or hide in it.
bool UsableName(const std::string& name) {
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Result<std::string> CommonLoginDataPath(const std::string& appName) {
  if (!UsableName(appName)) return Fail("应用名称不能用作文件名");
  MW_TRY_ASSIGN(auto&& dir, platform::UserTempFolder());
  return dir + "/zavro_common_login_" + appName + ".json";
}

Status SaveCommonLoginData(const std::string& appName, const std::string& type) {
  MW_TRY_ASSIGN(auto&& path, CommonLoginDataPath(appName));
  const std::string dir = path.substr(0, path.rfind('/'));
  const std::string text = "{\n  \"lastType\": " + json::ToJson(type) + "\n}";
  MW_TRY_ASSIGN(auto&& made, platform::CreatePrivateFile(dir, ".zavro_common_login_", ".tmp"));
  auto [tmp, fd] = made;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  std::string err = ok ? "" : Errno("write " + tmp);
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = Errno("close " + tmp);
  }
  // rename replaces a link planted under the name itself, never what it points to.
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = Errno("rename " + path);
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return Fail(err);
  }
  return {};
}

Result<CommonLoginClientData> LoadCommonLoginData(const std::string& appName) {
  MW_TRY_ASSIGN(auto&& path, CommonLoginDataPath(appName));
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(Errno("open " + path));
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string e = Errno("read " + path);
      ::close(fd);
      return Fail(e);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  CommonLoginClientData data;
  MW_TRY(json::Unmarshal(text, data));
  return data;
}

}  // namespace mw::vqe::manager
