#pragma once
// The websocket server of the services: TCP or TLS listeners on Asio, the HTTP upgrade
// through Beast's parser, and the RFC 6455 framing of rfc6455.h. Boost stays inside
// websocket.cpp; this header is cheap to include.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/io_pool.h"
#include "mwservice/ws/rfc6455.h"

namespace mw::ws {

// The I/O threads that every socket of the process runs on.
using IoPool = common::IoPool;

// The server end of one upgraded websocket. Its reads, writes and timers run on one strand;
// the callbacks are called there, and every member may be called from any thread.
class WsStream {
 public:
  enum class End : uint8_t {
    PeerClose,         // the page's close frame
    PeerCloseDelayed,  // the page's close frame, answered by the delay text
    Error,             // the socket failed, the page went away, or a protocol error
    Closed,            // Close was called
  };
  struct Callbacks {
    // A whole data message. false when the receiver is full: reading pauses until ResumeRead.
    std::function<bool(std::string&& message, bool binary)> onMessage;
    // The page's close frame. An empty answer echoes the close frame; a text is sent as one
    // text message instead, and the socket stays open for the writes still queued.
    std::function<std::string(uint16_t code)> onPeerClose;
    // One message given to Send has been written.
    std::function<void()> onWritten;
    // Reading has ended; called once.
    std::function<void(End)> onEnd;
  };

  virtual ~WsStream() = default;
  virtual void Start(Callbacks cb) = 0;
  // Queues one text message.
  virtual void Send(std::string text) = 0;
  virtual void ResumeRead() = 0;
  // Closes the socket at once, without a close frame; pending writes are dropped.
  virtual void Close() = 0;
  // Runs fn on the strand after the delay unless the stream is closed first.
  virtual void After(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual std::string RemoteAddress() const = 0;
  // Runs job on the stream's I/O thread, outside its strand, after what runs there now. The
  // job may block: the thread's other sockets, and this stream's reads, move to a helper.
  virtual void Run(std::function<void()> job) = 0;
};

struct TlsFiles {
  std::string certFile;  // PEM, the chain
  std::string keyFile;   // PEM
};

struct Route {
  std::string path;  // exact
  std::function<void(std::shared_ptr<WsStream>)> onOpen;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (tests)
  std::optional<TlsFiles> tls;
  uint64_t maxMessageSize = kDefaultMaxMessageSize;
  // Absent: every origin is served. Present: only these ("*" for all).
  std::optional<std::vector<std::string>> allowedOrigins;
  std::string name = "websocket";  // for log lines
};

// A listening socket of a listener: bound when made, serving until Stop or a failure.
class Server {
 public:
  virtual ~Server() = default;
  virtual uint16_t Port() const = 0;
  // Blocks until the server is stopped (no error) or accepting fails (the error).
  virtual Status Serve() = 0;
  virtual void Stop() = 0;
};

// One listening socket. Listen binds at once; Serve accepts until Stop or a failure.
class WsServer : public Server {
 public:
  static Result<std::unique_ptr<WsServer>> Listen(IoPool& pool, ServerOptions options,
                                                  std::vector<Route> routes);
  ~WsServer() override;
  uint16_t Port() const override;
  Status Serve() override;
  void Stop() override;

  struct Impl;

 private:
  explicit WsServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The error of a listening socket that could not be opened or bound (its port taken, say),
// told apart from the other failures of making a server (a TLS certificate that cannot be
// read): a plain error that carries a mark in its code.
Error ListenFailure(std::string text);
bool IsListenFailure(const Error& err);

// True when the origin may use the service.
bool OriginAllowed(const std::optional<std::vector<std::string>>& allowed, std::string_view origin);

}  // namespace mw::ws
