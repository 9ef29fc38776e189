#include "mwservice/ws/session_manager.h"

#include <algorithm>

#include "mwservice/ws/log.h"

namespace mw::ws {

void SessionManager::AddConnection(const std::shared_ptr<Connection>& c) {
  std::lock_guard lk(mu_);
  if (std::find(connections_.begin(), connections_.end(), c) == connections_.end()) {
    connections_.push_back(c);
  }
}

void SessionManager::RemoveConnection(const std::shared_ptr<Connection>& c) {
  std::lock_guard lk(mu_);
  std::erase(connections_, c);
}

std::vector<std::shared_ptr<Connection>> SessionManager::Connections() const {
  std::lock_guard lk(mu_);
  return connections_;
}

void SessionManager::Broadcast(const std::string& frame) {
  std::lock_guard order(broadcastMu_);
  for (const auto& c : Connections()) {
    std::string copy = frame;
    if (c->TryWriteMessage(copy) || c->IsClosed()) continue;
    // A page whose queue is full reads nothing; waiting for it would hold back every page.
    LogInfo("Broadcast", "outbound queue full, close ", c->RemoteAddress());
    c->Close();
  }
}

}  // namespace mw::ws
