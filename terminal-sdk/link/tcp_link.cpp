#include "terminal-sdk/link/tcp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/codepage.h"
#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/json/order_json.h"
#include "terminal-sdk/link/frames.h"

namespace sdk {

TcpReply ReadTcpPacket(const ReadExact& read, const std::string& folder, SdkLog& log) {
  TcpReply reply;
  reply.code = -1;
  unsigned char header[kTcpHeader];
  if (!read(reinterpret_cast<char*>(header), sizeof header)) return reply;
  const uint32_t n = TcpPayloadLength(header);
  if (n > kMaxPeerFileSize) {
    log.Line("TCP packet refused, its length is too large: ", std::to_string(n));
    reply.broken = true;
    return reply;
  }
  std::string utf16(n, '\0');
  if (n > 0 && !read(utf16.data(), n)) return reply;
  reply.text = platform::Utf16BeToGbkLossy(utf16);
  Json::Value root = ParseJson(reply.text);
  if (root.isNull()) return reply;
  const Json::Value& list = root.isObject() ? root["filename"] : Json::Value::nullSingleton();
  if (list.isArray()) {
    for (Json::ArrayIndex i = 0; i + 1 < list.size(); i += 2) {
      const std::string name = list[i].isString() ? list[i].asString() : std::string();
      const long long size = JsonSize(list[i + 1]);
      if (size < 0 || size > kMaxPeerFileSize) {
        log.Line("TCP file refused, its size is out of range: ", name);
        reply.broken = true;
        return reply;
      }
      std::string bytes(static_cast<size_t>(size), '\0');
      if (size > 0 && !read(bytes.data(), bytes.size())) return reply;
      if (!IsPlainFileName(FsPath(name))) {
        log.Line("dropped a received file with a name that is no plain file name: ", name);
        continue;
      }
      std::string path = folder + "/" + name;
      WriteWorkFile(path, bytes);
      reply.files.push_back(std::move(path));
    }
  }
  reply.code = 0;
  return reply;
}

TcpLink::~TcpLink() {
  Shutdown();
  std::lock_guard lk(recvMu_);
  CloseLocked();
}

void TcpLink::CloseLocked() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void TcpLink::Shutdown() {
  int fd = fd_;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int TcpLink::Connect(const std::string& ip, uint16_t port, std::chrono::milliseconds timeout) {
  if (fd_ >= 0) Disconnect();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      r = 0;
  }
  if (r != 0) {
    ::close(fd);
    return -1;
  }
  // Blocking from here on: the receive step polls before it reads.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::lock_guard lk(recvMu_);
  peerClosed_ = false;
  fd_ = fd;
  return 0;
}

int TcpLink::Disconnect() {
  if (fd_ < 0) return -1;
  Shutdown();
  std::lock_guard lk(recvMu_);
  CloseLocked();
  return 0;
}

int TcpLink::Send(std::string_view data) {
  int fd = fd_;
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

TcpReply TcpLink::Receive(const std::string& folder, SdkLog& log, std::chrono::milliseconds wait) {
  std::unique_lock lk(recvMu_);
  const int fd = fd_;
  if (fd < 0 || peerClosed_) {
    lk.unlock();
    std::this_thread::sleep_for(wait);
    return {};
  }
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return {};
  bool closed = false;
  TcpReply reply = ReadTcpPacket(
      [&](char* buf, size_t n) {
        size_t got = 0;
        while (got < n) {
          ssize_t r = ::recv(fd, buf + got, n - got, 0);
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) {
            closed = r == 0;
            return false;
          }
          got += static_cast<size_t>(r);
        }
        return true;
      },
      folder, log);
  if (reply.broken || closed) {
    // Every later read would fail at once, every send would go nowhere: the link waits for a
    // new connect or a disconnect.
    ::shutdown(fd, SHUT_RDWR);
    peerClosed_ = true;
    if (closed) log.Line("TCP peer closed the connection");
  }
  return reply;
}

}  // namespace sdk
