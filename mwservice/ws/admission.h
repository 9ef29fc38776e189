#pragma once
// What every listener of the process admits. Any local user can reach a loopback port, and a
// connection that never finishes its request would hold its descriptor for good: so only
// loopback peers of the service's own user are served, a connection has a bounded time to
// finish its websocket upgrade or HTTP request, and the connections of all listeners that
// have not yet done so are capped.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace mw::ws {

struct AdmissionLimits {
  // From the accept (the TLS handshake included) to the upgrade written or the request read;
  // for a later request on a kept connection, from the end of the answer before it.
  std::chrono::milliseconds deadline = std::chrono::seconds(10);
  // Connections, of every listener of the process, not yet upgraded or answered once.
  size_t maxPending = 256;
};

// Process-wide; start-up sets them before the listeners open.
void SetAdmissionLimits(const AdmissionLimits& limits);
AdmissionLimits CurrentAdmissionLimits();

// A connection's place among those not yet upgraded or answered, given back by Release or
// when the slot goes.
class PendingSlot {
 public:
  PendingSlot() = default;
  PendingSlot(PendingSlot&& o) noexcept : held_(o.held_) { o.held_ = false; }
  PendingSlot& operator=(PendingSlot&& o) noexcept;
  PendingSlot(const PendingSlot&) = delete;
  PendingSlot& operator=(const PendingSlot&) = delete;
  ~PendingSlot() { Release(); }
  void Release();

 private:
  friend std::optional<PendingSlot> Admit(int fd, const std::string& listener);
  bool held_ = false;
};

// For a socket just accepted by the listener named `listener`, before a byte of it is read:
// its slot, or none when it is to be closed (another user's or an unknown peer, or the cap
// reached; logged).
std::optional<PendingSlot> Admit(int fd, const std::string& listener);

// The connections holding a slot now; tests.
size_t PendingConnections();

}  // namespace mw::ws
