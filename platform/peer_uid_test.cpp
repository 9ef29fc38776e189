#include "platform/peer_uid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  Listener() {
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 128);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  }
  ~Listener() { ::close(fd); }
  // A connected pair: {client, accepted}.
  std::pair<int, int> Pair() const {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    return {c, ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)};
  }
};

TEST(LoopbackPeerUid, BothEndsAreOursAndNothingElseAnswers) {
  Listener l;
  auto [client, server] = l.Pair();
  EXPECT_EQ(LoopbackPeerUid(server), ::geteuid());
  EXPECT_EQ(LoopbackPeerUid(client), ::geteuid());
  EXPECT_EQ(LoopbackPeerUid(l.fd), std::nullopt);  // not connected
  const int udp = ::socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(LoopbackPeerUid(udp), std::nullopt);  // not IPv4
  ::close(udp);
  ::close(client);
  ::close(server);
}

// The lookup never misses a live peer while other connections come and go around it (a
// paged read of the text table can skip entries that move under it).
TEST(LoopbackPeerUid, FoundEveryTimeWhileOtherConnectionsChurn) {
  Listener l;
  auto [client, server] = l.Pair();
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 2; ++t) {
    churn.emplace_back([&] {
      Listener other;
      while (!stop) {
        std::vector<std::pair<int, int>> open;
        for (int i = 0; i < 50; ++i) open.push_back(other.Pair());
        for (auto [a, b] : open) {
          ::close(a);
          ::close(b);
        }
      }
    });
  }
  int missed = 0;
  for (int i = 0; i < 300; ++i) {
    if (LoopbackPeerUid(server) != ::geteuid()) ++missed;
  }
  stop = true;
  for (auto& t : churn) t.join();
  EXPECT_EQ(missed, 0);
  ::close(client);
  ::close(server);
}

}  // namespace
}  // namespace platform
