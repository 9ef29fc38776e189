#pragma once
// The plain HTTP server of the local endpoints: exact-path routes on 127.0.0.1, plain or TLS.
// Its sockets run on the I/O pool, so an idle connection costs no thread; a request is
// handled as a call of the pool, so a handler may take its time (the self-test waits for the
// mw service) and stream a body in pieces. Boost stays inside http_server.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/ws/websocket.h"

namespace mw::ws {

struct HttpRequest {
  std::string method;  // "GET", "OPTIONS", ...
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;  // after "?", still encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header (any letter case in the name), or empty.
  std::string Header(std::string_view name) const;
  // The first value of the query parameter, decoded, or empty.
  std::string QueryValue(std::string_view name) const;
};

// The answer to one request. Headers are set first; then either Send with the whole body, or
// Start followed by Write for a body that comes in pieces.
class HttpReply {
 public:
  using Sink = std::function<Status(std::string_view)>;
  explicit HttpReply(Sink sink, bool head = false) : sink_(std::move(sink)), head_(head) {}

  void SetHeader(std::string name, std::string value);
  Status Send(int status, std::string_view body);
  // contentLength < 0: the body goes out chunked.
  Status Start(int status, int64_t contentLength);
  Status Write(std::string_view piece);
  // Ends a chunked body; nothing to do for the others.
  Status Finish();
  // Gives up a body that has started: the connection ends, so the page sees it cut short.
  void Abort();

  bool Started() const { return started_; }
  int StatusCode() const { return status_; }
  // False when the connection cannot carry another request (a body cut short).
  bool Reusable() const { return reusable_; }

 private:
  Sink sink_;
  bool head_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool started_ = false;
  bool chunked_ = false;
  bool finished_ = false;
  bool reusable_ = true;
  int status_ = 0;
  int64_t left_ = -1;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpReply&)>;

struct HttpRoute {
  std::string path;  // exact
  HttpHandler handler;
};

// Decodes %XX and "+" as a query string carries them; a bad escape is kept as it is.
std::string QueryUnescape(std::string_view s);

class HttpServer : public Server {
 public:
  static Result<std::unique_ptr<HttpServer>> Listen(IoPool& pool, ServerOptions options,
                                                    std::vector<HttpRoute> routes);
  ~HttpServer() override;
  uint16_t Port() const override;
  Status Serve() override;
  // Stops accepting, ends the open connections and waits for the requests being handled.
  void Stop() override;

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace mw::ws
