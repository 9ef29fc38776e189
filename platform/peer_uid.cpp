#include "platform/peer_uid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

bool ParseEndpoint(const std::string& field, uint32_t& addr, uint32_t& port) {
  const auto colon = field.find(':');
  if (colon == std::string::npos) return false;
  try {
    addr = static_cast<uint32_t>(std::stoul(field.substr(0, colon), nullptr, 16));
    port = static_cast<uint32_t>(std::stoul(field.substr(colon + 1), nullptr, 16));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

std::optional<uid_t> LoopbackPeerUid(int fd) {
  sockaddr_in peer{}, self{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  len = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return std::nullopt;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string sl, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(words >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) {
      continue;
    }
    uint32_t la, lp, ra, rp;
    if (!ParseEndpoint(local, la, lp) || !ParseEndpoint(remote, ra, rp)) continue;
    // The table writes each address as the raw 32-bit word, the port in host order.
    if (la == peer.sin_addr.s_addr && lp == ntohs(peer.sin_port) && ra == self.sin_addr.s_addr &&
        rp == ntohs(self.sin_port)) {
      return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace platform
