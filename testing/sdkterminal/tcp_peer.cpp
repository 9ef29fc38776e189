#include "testing/sdkterminal/tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/codepage.h"

namespace mw::testing::sdkterminal {
namespace {

uint32_t Be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<unsigned char>(s[at + 3]);
}

}  // namespace

std::string PacketText(const std::string& packet) {
  if (packet.size() < 28) return {};
  std::string utf16 = packet.substr(28, Be32(packet, 24));
  return platform::GbkToUtf8(platform::Utf16BeToGbkLossy(utf16));
}

TcpPeer::TcpPeer() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_, 4);
  socklen_t len = sizeof addr;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

TcpPeer::~TcpPeer() {
  stop_ = true;
  thread_.join();
  std::lock_guard lk(mu_);
  if (client_ >= 0) ::close(client_);
  ::close(listen_);
}

void TcpPeer::Script(int order, const std::string& bytes) {
  std::lock_guard lk(mu_);
  scripts_[order] = bytes;
}

void TcpPeer::Serve() {
  while (!stop_) {
    int client;
    {
      std::lock_guard lk(mu_);
      client = client_;
    }
    pollfd p[2] = {{listen_, POLLIN, 0}, {client, POLLIN, 0}};
    if (::poll(p, client >= 0 ? 2 : 1, 10) <= 0) continue;
    if (p[0].revents & POLLIN) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        std::lock_guard lk(mu_);
        if (client_ >= 0) ::close(client_);  // one connection at a time: the newest
        client_ = c;
        received_.clear();
        answered_ = 0;
        ++accepted_;
        cv_.notify_all();
      }
      continue;
    }
    if (client >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
      char buf[65536];
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      std::lock_guard lk(mu_);
      if (client != client_) continue;
      if (n <= 0) {
        ::close(client_);
        client_ = -1;
      } else {
        received_.append(buf, static_cast<size_t>(n));
        Answer();
      }
      cv_.notify_all();
    }
  }
}

// Under mu_: answers every whole packet not yet looked at.
void TcpPeer::Answer() {
  while (received_.size() - answered_ >= 28) {
    const size_t n = Be32(received_, answered_ + 24);
    if (received_.size() - answered_ < 28 + n) return;
    const std::string text = PacketText(received_.substr(answered_, 28 + n));
    answered_ += 28 + n;
    size_t at = text.find("\"order\":");
    if (at == std::string::npos) continue;
    at += 8;
    if (at < text.size() && text[at] == '"') ++at;
    auto it = scripts_.find(std::atoi(text.c_str() + at));
    if (it != scripts_.end() && client_ >= 0)
      ::send(client_, it->second.data(), it->second.size(), MSG_NOSIGNAL);
    // Files sent after the packet are not followed: the scripts answer packets without any.
  }
}

bool TcpPeer::WaitConnected(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return client_ >= 0; });
}

bool TcpPeer::Send(const std::string& bytes, size_t split, std::chrono::milliseconds pause) {
  int c;
  {
    std::lock_guard lk(mu_);
    c = client_;
  }
  if (c < 0) return false;
  size_t first = split ? split : bytes.size();
  if (::send(c, bytes.data(), first, MSG_NOSIGNAL) != static_cast<ssize_t>(first)) return false;
  if (first == bytes.size()) return true;
  std::this_thread::sleep_for(pause);
  size_t rest = bytes.size() - first;
  return ::send(c, bytes.data() + first, rest, MSG_NOSIGNAL) == static_cast<ssize_t>(rest);
}

void TcpPeer::CloseClient() {
  std::lock_guard lk(mu_);
  if (client_ >= 0) ::close(client_);
  client_ = -1;
}

std::string TcpPeer::Received(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, limit, [&] { return received_.size() >= n; });
  return received_;
}

}  // namespace mw::testing::sdkterminal
