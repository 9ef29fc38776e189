#pragma once
// The callback server of the long-lived dialogs: a TCP server on 127.0.0.1 (port 19211)
// whose clients are dialog hosts. A host sends frames of "$$$$", a 4-byte big-endian length
// and a JSON request {"name","data"}; the server answers, and pushes, bare compact JSON
// objects {"ret","name","msg","data"} without any prefix.
//
// Only processes of this user are served: a peer owned by another user is closed at once.
// A body longer than 64 KiB ends its connection; at most 32 connections are served at once.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/io_pool.h"
#include "mwservice/common/json.h"

namespace mw::common::ui::qt {

// (message name, data text) → answer text.
using UiRequestHandler = std::function<Result<std::string>(const std::string&, const std::string&)>;

inline constexpr uint16_t kUiServerPort = 19211;
inline constexpr uint32_t kMaxUiBody = 64 * 1024;
inline constexpr size_t kMaxUiConnections = 32;

// Its sockets run on the I/O pool: a connection waiting for its host's next frame costs no
// thread; a frame is answered in a call of the pool.
class UiServer {
 public:
  UiServer(std::map<std::string, UiRequestHandler> handlers, uint16_t port, IoPool& pool);
  ~UiServer();
  UiServer(const UiServer&) = delete;
  UiServer& operator=(const UiServer&) = delete;

  // Listens on 127.0.0.1:port and serves until Stop; the listen failure, when it fails.
  Status Start();
  // Ends every connection and waits for the frames being answered.
  void Stop();
  // The port it listens on (the given one, or the one the system chose for 0).
  uint16_t Port() const;

  // Pushes {"ret":0,"name":name,"msg":"","data":<data as compact JSON>} to the connection
  // that said "hello" with id.
  Status WriteMessage(const std::string& id, const std::string& name, const json::Value& data);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The process-wide server: created and started once (start-up), on pool; a failed listen is
// logged and final for the process. Later calls do nothing.
void startUiServer(IoPool& pool);
// Stops the process-wide server (the end of the process); it stays created.
void stopUiServer();
// The process-wide server, or none before startUiServer.
std::shared_ptr<UiServer> CurrentUiServer();
// The port startUiServer listens on; tests only.
void SetUiServerPortForTesting(uint16_t port);
// Drops the process-wide server so that the next startUiServer starts a new one; tests only.
void ResetUiServerForTesting();

}  // namespace mw::common::ui::qt
