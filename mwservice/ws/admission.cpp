#include "mwservice/ws/admission.h"

#include <mutex>
#include <utility>

#include "mwservice/common/local_peer.h"
#include "mwservice/ws/log.h"

namespace mw::ws {
namespace {

std::mutex mu;
AdmissionLimits limits;     // guarded by mu
size_t pending = 0;         // guarded by mu
size_t refusedOverCap = 0;  // since the last admission; guarded by mu

}  // namespace

void SetAdmissionLimits(const AdmissionLimits& l) {
  std::lock_guard lk(mu);
  limits = l;
}

AdmissionLimits CurrentAdmissionLimits() {
  std::lock_guard lk(mu);
  return limits;
}

PendingSlot& PendingSlot::operator=(PendingSlot&& o) noexcept {
  if (this != &o) {
    Release();
    held_ = o.held_;
    o.held_ = false;
  }
  return *this;
}

void PendingSlot::Release() {
  if (!held_) return;
  held_ = false;
  std::lock_guard lk(mu);
  --pending;
}

std::optional<PendingSlot> Admit(int fd, const std::string& listener) {
  if (auto st = common::CheckLocalPeer(fd); !st) {
    LogError(listener + " refused", st.error());
    return std::nullopt;
  }
  bool admitted = false;
  bool firstRefusal = false;
  size_t cap = 0, refusedBefore = 0;
  {
    std::lock_guard lk(mu);
    cap = limits.maxPending;
    if (pending < cap) {
      ++pending;
      admitted = true;
      refusedBefore = std::exchange(refusedOverCap, 0);
    } else {
      firstRefusal = refusedOverCap++ == 0;
    }
  }
  // One line for a run of refusals: a flood of connections must not flood the log as well.
  if (!admitted) {
    if (firstRefusal) {
      LogError(listener + " refused", "connections over the cap of " + std::to_string(cap) +
                                          " not yet upgraded or answered");
    }
    return std::nullopt;
  }
  if (refusedBefore > 1) {
    LogInfo(listener, "connections refused over the cap: " + std::to_string(refusedBefore));
  }
  PendingSlot slot;
  slot.held_ = true;
  return slot;
}

size_t PendingConnections() {
  std::lock_guard lk(mu);
  return pending;
}

}  // namespace mw::ws
