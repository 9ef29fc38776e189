#pragma once
// The callback server of the long-lived dialogs: a TCP server on 127.0.0.1 (port 19211)
// whose clients are dialog hosts. A host sends frames of "$$$$", a 4-byte big-endian length
// and a JSON request {"name","data"}; the server answers, and pushes, bare compact JSON
// objects {"ret","name","msg","data"} without any prefix.
//
// Only processes of this user are served: a peer owned by another user is closed at once.
// A body longer than 64 KiB ends its connection; at most 32 connections are served at once.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::common::ui::qt {

// (message name, data text) → answer text.
using UiRequestHandler = std::function<Result<std::string>(const std::string&, const std::string&)>;

inline constexpr uint16_t kUiServerPort = 19211;
inline constexpr uint32_t kMaxUiBody = 64 * 1024;
inline constexpr size_t kMaxUiConnections = 32;

class UiServer {
 public:
  UiServer(std::map<std::string, UiRequestHandler> handlers, uint16_t port);
  ~UiServer();
  UiServer(const UiServer&) = delete;
  UiServer& operator=(const UiServer&) = delete;

  // Listens on 127.0.0.1:port and serves on a thread of its own until Stop; the listen
  // failure, when it fails.
  Status Start();
  // Ends every connection and joins the server's threads.
  void Stop();
  // The port it listens on (the given one, or the one the system chose for 0).
  uint16_t Port() const { return port_; }

  // Pushes {"ret":0,"name":name,"msg":"","data":<data as compact JSON>} to the connection
  // that said "hello" with id.
  Status WriteMessage(const std::string& id, const std::string& name, const json::Value& data);

  // The uid that owns the peer of a loopback connection (tests plant another).
  static void SetPeerUidForTesting(std::function<std::optional<uid_t>(int fd)> lookup);

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(const std::shared_ptr<Conn>& c);
  Status ServeFrame(const std::shared_ptr<Conn>& c);
  void Forget(const std::shared_ptr<Conn>& c);
  void JoinFinished();

  const std::map<std::string, UiRequestHandler> handlers_;
  uint16_t port_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};  // readable once Stop begins
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;

  std::mutex mu_;
  std::vector<std::shared_ptr<Conn>> conns_;          // being served
  std::map<std::string, std::shared_ptr<Conn>> ids_;  // connections that said "hello"
  std::map<Conn*, std::thread> running_;              // the serving thread of each
  std::vector<std::thread> finished_;                 // threads of ended connections
};

// The process-wide server: created and started once (start-up); a failed listen is logged
// and final for the process. Later calls do nothing.
void startUiServer();
// Stops the process-wide server (the end of the process); it stays created.
void stopUiServer();
// The process-wide server, or none before startUiServer.
std::shared_ptr<UiServer> CurrentUiServer();
// The port startUiServer listens on; tests only.
void SetUiServerPortForTesting(uint16_t port);
// Drops the process-wide server so that the next startUiServer starts a new one; tests only.
void ResetUiServerForTesting();

}  // namespace mw::common::ui::qt
