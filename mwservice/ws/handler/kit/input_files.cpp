#include "mwservice/ws/handler/kit/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace mw::ws::handler::kit {
namespace {

std::string ErrnoText(const std::string& what, int e) { return what + ": " + std::strerror(e); }

}  // namespace

Result<int> OpenInputFile(const std::string& path) {
  MW_TRY(CheckPagePath(path));
  // Non-blocking, so that opening a FIFO cannot wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(ErrnoText("open " + path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(ErrnoText("stat " + path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("open " + path + ": not a regular file");
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<FileId> OpenInputStream(const std::string& path, std::ifstream& in) {
  MW_TRY_ASSIGN(auto&& fd, OpenInputFile(path));
  auto id = FileIdOf(fd, path);
  in.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
  ::close(fd);
  MW_TRY(id);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  return *id;
}

}  // namespace mw::ws::handler::kit
