#pragma once
// The user that owns the other end of a loopback TCP connection, asked of the kernel's socket
// diagnostics of the caller's network namespace (its text table where that cannot be used).

#include <sys/types.h>

#include <optional>

namespace platform {

// The uid of the socket whose local end is the peer of fd and whose remote end is fd's own
// address; none when fd is not a connected IPv4 socket or no such entry is listed.
std::optional<uid_t> LoopbackPeerUid(int fd);

}  // namespace platform
