#pragma once
// Connections to a loopback port from a child process, for the tests of what a listener
// admits: the child may drop to another user first (the tests run as root), opens the
// connections, sends each the same bytes (half a request, say) and then watches how the
// server ends them. After the fork the child makes only system calls.

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mw::testing::support {

class PeerFlood {
 public:
  struct Outcome {
    int failed = 0;    // the child could not start (rlimit, uid) or connect; see step
    int step = 0;      // 1: rlimit, 2: user, 3: connect
    int closed = 0;    // ended by the server with no byte answered
    int answered = 0;  // ended by the server after it had sent something
    int open = 0;      // still open when the child stopped watching
  };

  // n connections to 127.0.0.1:port, each sent `bytes`, as user `uid` (none: the test's
  // own); the child watches them for at most `watch` after they are all open, or until
  // Release, and closes its ends once Release is called.
  PeerFlood(uint16_t port, int n, std::string bytes, std::optional<uid_t> uid,
            std::chrono::milliseconds watch)
      : fds_(static_cast<size_t>(n) + 1), seen_(static_cast<size_t>(n)) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      Child(port, bytes, uid, watch, toChild[0], fromChild[1]);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    release_ = toChild[1];
    report_ = fromChild[0];
  }
  ~PeerFlood() {
    Release();
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  PeerFlood(const PeerFlood&) = delete;
  PeerFlood& operator=(const PeerFlood&) = delete;

  // Whether every connection is open (and its bytes sent) within the limit.
  bool WaitConnected(std::chrono::milliseconds limit) {
    if (!mark_) {
      char c = 0;
      if (!Read(&c, 1, limit)) return false;
      mark_ = c;
    }
    return mark_ == 'c';
  }
  // The child's account, once it has stopped watching (none: no account within the limit).
  std::optional<Outcome> Wait(std::chrono::milliseconds limit) {
    if (!mark_) (void)WaitConnected(limit);
    if (!mark_) return std::nullopt;
    Outcome o;
    if (!Read(&o, sizeof o, limit)) return std::nullopt;
    return o;
  }
  // Lets the child close its connections and end.
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
  }

 private:
  static int64_t NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }

  // Exactly size bytes of the child's report: its mark ('c' all open, 'f' failed), then its
  // account.
  bool Read(void* out, size_t size, std::chrono::milliseconds limit) {
    if (report_ < 0) return false;
    const int64_t end = NowMs() + limit.count();
    auto* p = static_cast<char*>(out);
    size_t got = 0;
    while (got < size) {
      pollfd pf{report_, POLLIN, 0};
      const int64_t left = end - NowMs();
      if (left <= 0 || ::poll(&pf, 1, static_cast<int>(left)) <= 0) return false;
      const ssize_t n = ::read(report_, p + got, size - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  [[noreturn]] void Child(uint16_t port, const std::string& bytes, std::optional<uid_t> uid,
                          std::chrono::milliseconds watch, int release, int report) {
    Outcome o;
    auto fail = [&](int step) {
      o.failed = 1;
      o.step = step;
      char c = 'f';
      (void)!::write(report, &c, 1);
      (void)!::write(report, &o, sizeof o);
      ::_exit(1);
    };
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const size_t n = fds_.size() - 1;  // the last entry watches the release
    const rlim_t need = n + 64;
    if (lim.rlim_cur < need) {
      lim.rlim_cur = need;
      if (lim.rlim_max < need) lim.rlim_max = need;
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) fail(1);
    }
    if (uid) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0) fail(2);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (size_t i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail(3);
      // A connection the server has closed already may refuse the bytes: that is its answer.
      (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      fds_[i] = {fd, POLLIN, 0};
    }
    fds_[n] = {release, POLLIN, 0};
    char c = 'c';
    (void)!::write(report, &c, 1);
    const int64_t end = NowMs() + watch.count();
    size_t left = n;
    char buf[4096];
    while (left > 0 && !fds_[n].revents) {
      const int64_t wait = end - NowMs();
      if (wait <= 0) break;
      const int ready =
          ::poll(fds_.data(), fds_.size(), static_cast<int>(std::min<int64_t>(wait, 500)));
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      for (size_t i = 0; i < n; ++i) {
        if (fds_[i].fd < 0 || !fds_[i].revents) continue;
        const ssize_t got = ::recv(fds_[i].fd, buf, sizeof buf, 0);
        if (got > 0) {
          seen_[i] = 1;
          continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (seen_[i]) {
          ++o.answered;
        } else {
          ++o.closed;
        }
        fds_[i].fd = -(fds_[i].fd + 1);  // ignored by poll from now on, still to close
        --left;
      }
    }
    o.open = static_cast<int>(left);
    (void)!::write(report, &o, sizeof o);
    // The ends stay open until the test lets them go.
    if (!fds_[n].revents) (void)!::read(release, &c, 1);
    ::_exit(0);
  }

  std::vector<pollfd> fds_;
  std::vector<char> seen_;
  pid_t pid_ = -1;
  int release_ = -1;
  int report_ = -1;
  char mark_ = 0;
};

}  // namespace mw::testing::support
