#pragma once
// Who may talk to the service's listeners: only processes of the service's own user on this
// machine. Any local user can reach a loopback port, so a port alone proves nothing; the
// kernel's record of the peer socket's owner does.

#include <sys/types.h>

#include <functional>
#include <optional>

#include "mwservice/common/error.h"

namespace mw::common {

// Nothing when the other end of the connected socket fd is a loopback socket of this
// process's user; otherwise why not ("a connection of user N", "a connection of an unknown
// peer"), for the refusal's log line. Called before a byte of the connection is read.
Status CheckLocalPeer(int fd);

// Tests: the lookup of a peer's uid (empty: the kernel's again).
void SetPeerUidLookupForTesting(std::function<std::optional<uid_t>(int fd)> lookup);

}  // namespace mw::common
