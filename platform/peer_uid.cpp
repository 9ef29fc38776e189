#include "platform/peer_uid.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

enum class Lookup { kFound, kNone, kUnavailable };

// One exact lookup of the socket whose local end is `local` and remote end `remote`, asked of
// the kernel's socket diagnostics: unlike the text table, it cannot miss an entry while other
// connections come and go.
Lookup AskSockDiag(const sockaddr_in& local, const sockaddr_in& remote, uid_t& uid) {
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return Lookup::kUnavailable;
  timeval tv{2, 0};
  ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.header.nlmsg_seq = 1;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = local.sin_port;
  msg.req.id.idiag_dport = remote.sin_port;
  msg.req.id.idiag_src[0] = local.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = remote.sin_addr.s_addr;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof msg)) {
    ::close(nl);
    return Lookup::kUnavailable;
  }
  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do {
    n = ::recv(nl, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  ::close(nl);
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return Lookup::kUnavailable;
  const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
  if (!NLMSG_OK(h, static_cast<unsigned>(n))) return Lookup::kUnavailable;
  if (h->nlmsg_type == NLMSG_ERROR) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Lookup::kUnavailable;
    const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
    // No such socket is an answer; anything else says the interface cannot be used here.
    return err->error == -ENOENT ? Lookup::kNone : Lookup::kUnavailable;
  }
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return Lookup::kUnavailable;
  }
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  uid = static_cast<uid_t>(found->idiag_uid);
  return Lookup::kFound;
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
  uid_t uid = 0;
  switch (AskSockDiag(peer, self, uid)) {
    case Lookup::kFound:
      return uid;
    case Lookup::kNone:
      return std::nullopt;
    case Lookup::kUnavailable:
      break;  // read the text table instead
  }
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
