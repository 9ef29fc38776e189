#pragma once
// The open connections of one service that receive pushed event frames.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mwservice/ws/connection.h"

namespace mw::ws {

class SessionManager {
 public:
  // Lists the connection unless it is listed already.
  void AddConnection(const std::shared_ptr<Connection>& c);
  void RemoveConnection(const std::shared_ptr<Connection>& c);
  // Queues the frame on every listed connection and never waits: a connection whose
  // outbound queue is full is closed (and logged) instead. It works on a snapshot of the
  // list, so connections join and leave meanwhile. Broadcasts do not overlap, so every
  // connection sees them in one order.
  void Broadcast(const std::string& frame);
  std::vector<std::shared_ptr<Connection>> Connections() const;

 private:
  mutable std::mutex mu_;
  std::mutex broadcastMu_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace mw::ws
