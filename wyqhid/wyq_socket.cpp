// The test builds: the terminal is the other end of a Unix seqpacket socket named by
// WYQHID_SOCKET, one packet a report, so that a test plays the terminal itself.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "wyqhid/wyqhid.h"

namespace {

constexpr ssize_t kReport = WYQ_REPORT_SIZE;

// A connection is closed when its last user lets go: WYQ_Close only shuts it down, so that
// a thread still inside recv or send never finds its fd closed (or reused) under it.
struct Connection {
  explicit Connection(int f) : fd(f) {}
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  const int fd;
};

std::mutex mu;
std::shared_ptr<Connection> current;  // under mu; empty while closed or after a failed open

std::shared_ptr<Connection> Current() {
  std::lock_guard lk(mu);
  return current;
}

// Under mu. The shutdown wakes a reader blocked in recv: it then sees the end of the stream.
void DropLocked() {
  if (!current) return;
  ::shutdown(current->fd, SHUT_RDWR);
  current.reset();
}

int Connect() {
  const char* path = std::getenv("WYQHID_SOCKET");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof addr.sun_path) return -1;
  std::strcpy(addr.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" {

int WYQ_Open(void) {
  std::lock_guard lk(mu);
  // A new open starts afresh; a failed one leaves nothing to read from.
  DropLocked();
  const int fd = Connect();
  if (fd < 0) return -1;
  try {
    current = std::make_shared<Connection>(fd);
  } catch (...) {
    ::close(fd);
    return -1;
  }
  return 0;
}

#ifndef WYQHID_NO_READ
int WYQ_Read(unsigned char* buf) {
  const std::shared_ptr<Connection> c = Current();
  if (!c || buf == nullptr) return -1;
  ssize_t n;
  // MSG_TRUNC: the packet's own length, so that a longer one is refused, not cut.
  do {
    n = ::recv(c->fd, buf, kReport, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  return n == kReport ? 0 : -1;
}
#endif

int WYQ_Write(unsigned char* buf) {
  const std::shared_ptr<Connection> c = Current();
  if (!c || buf == nullptr) return -1;
  ssize_t n;
  do {
    n = ::send(c->fd, buf, kReport, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == kReport ? 0 : -1;
}

int WYQ_Close(void) {
  std::lock_guard lk(mu);
  if (!current) return -1;
  DropLocked();
  return 0;
}

}  // extern "C"
