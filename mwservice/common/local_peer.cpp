#include "mwservice/common/local_peer.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/peer_uid.h"

namespace mw::common {
namespace {

std::mutex lookupMu;
std::function<std::optional<uid_t>(int)> lookup = platform::LoopbackPeerUid;

std::optional<uid_t> PeerUid(int fd) {
  std::function<std::optional<uid_t>(int)> f;
  {
    std::lock_guard lock(lookupMu);
    f = lookup;
  }
  return f(fd);
}

}  // namespace

Status CheckLocalPeer(int fd) {
  const auto uid = PeerUid(fd);
  if (!uid) return Fail("a connection of an unknown peer");
  if (*uid != ::geteuid()) return Fail("a connection of user " + std::to_string(*uid));
  return {};
}

void SetPeerUidLookupForTesting(std::function<std::optional<uid_t>(int fd)> f) {
  std::lock_guard lock(lookupMu);
  lookup = f ? std::move(f) : platform::LoopbackPeerUid;
}

}  // namespace mw::common
