#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/private_folder.h"

namespace platform {
namespace {

std::string ErrnoText(const std::string& what, int e) { return what + ": " + std::strerror(e); }

tl::expected<std::string, std::string> LockPath(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return tl::unexpected("not a mutex name: " + std::string(name));
  }
  auto dir = NamedMutexFolder();
  if (!dir) return dir;
  return *dir + "/" + std::string(name) + ".lock";
}

// flock, again after a signal.
int Flock(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The lock file opened for a probe, or -1 when there is none (then nobody holds it).
tl::expected<int, std::string> OpenForProbe(std::string_view name) {
  auto path = LockPath(name);
  if (!path) return tl::unexpected(path.error());
  int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return tl::unexpected(ErrnoText("open " + *path, errno));
  return fd;
}

}  // namespace

tl::expected<std::string, std::string> NamedMutexFolder() { return PrivateFolder("zavro-mutex"); }

tl::expected<NamedMutex, std::string> NamedMutex::Open(std::string_view name) {
  auto path = LockPath(name);
  if (!path) return tl::unexpected(path.error());
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(ErrnoText("open " + *path, errno));
  return NamedMutex(fd);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<bool, std::string> NamedMutex::TryLock() {
  if (Flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return tl::unexpected(ErrnoText("flock", errno));
}

void NamedMutex::Unlock() { Flock(fd_, LOCK_UN); }

tl::expected<bool, std::string> NamedMutexHeld(std::string_view name) {
  auto fd = OpenForProbe(name);
  if (!fd) return tl::unexpected(fd.error());
  if (*fd < 0) return false;
  int rc = Flock(*fd, LOCK_SH | LOCK_NB);
  int e = errno;
  ::close(*fd);
  if (rc == 0) return false;
  if (e == EWOULDBLOCK) return true;
  return tl::unexpected(ErrnoText("flock", e));
}

tl::expected<bool, std::string> WaitNamedMutexReleased(std::string_view name) {
  auto fd = OpenForProbe(name);
  if (!fd) return tl::unexpected(fd.error());
  if (*fd < 0) return false;
  bool held = false;
  int rc = Flock(*fd, LOCK_SH | LOCK_NB);
  if (rc != 0 && errno == EWOULDBLOCK) {
    held = true;
    rc = Flock(*fd, LOCK_SH);
  }
  int e = errno;
  ::close(*fd);  // drops the shared lock with it
  if (rc != 0) return tl::unexpected(ErrnoText("flock", e));
  return held;
}

}  // namespace platform
