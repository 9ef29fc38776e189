#include "testing/svs/fake_svs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace mw::testing::svs {

std::string Reply(int msgType, int errorNo, std::string_view errorMsg,
                  std::string_view declaration) {
  return std::string(declaration) + "<msg><msg_head><msg_type>" + std::to_string(msgType) +
         "</msg_type><msg_id>0</msg_id><msg_sn>0</msg_sn><version>1</version></msg_head>"
         "<msg_body><error_no>" +
         std::to_string(errorNo) + "</error_no><error_msg>" + std::string(errorMsg) +
         "</error_msg></msg_body></msg>";
}

FakeSvs::FakeSvs(Script script) : script_(std::move(script)) {
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe(stopPipe_) != 0) throw std::runtime_error("pipe");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("listen");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

FakeSvs::~FakeSvs() {
  Stop();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void FakeSvs::Stop() {
  if (!thread_.joinable()) return;
  [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], "x", 1);
  thread_.join();
}

std::string FakeSvs::Url() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeSvs::Received() const {
  std::lock_guard lk(mu_);
  return received_;
}

bool FakeSvs::Readable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
  }
  return !(fds[1].revents & POLLIN);
}

bool FakeSvs::Pause(std::chrono::milliseconds d) {
  pollfd fd{stopPipe_[0], POLLIN, 0};
  return ::poll(&fd, 1, static_cast<int>(d.count())) == 0;
}

void FakeSvs::Loop() {
  while (Readable(listenFd_)) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void FakeSvs::Serve(int fd) {
  std::string request;
  constexpr std::string_view kEnd = "</msg>";
  while (!(request.size() >= kEnd.size() && request.ends_with(kEnd))) {
    if (!Readable(fd)) return;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard lk(mu_);
    received_.push_back(request);
  }
  if (script_.silent) {
    Pause(std::chrono::minutes(5));
    return;
  }
  for (size_t i = 0; i < script_.segments.size(); ++i) {
    if (i > 0 && !Pause(script_.pause)) return;
    const std::string& s = script_.segments[i];
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(fd, s.data() + off, s.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
}

}  // namespace mw::testing::svs
