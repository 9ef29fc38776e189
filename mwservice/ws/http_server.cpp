#include "mwservice/ws/http_server.h"

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mwservice/common/hex.h"
#include "mwservice/common/io_pool_impl.h"
#include "mwservice/ws/admission.h"
#include "mwservice/ws/log.h"
#include "mwservice/ws/pool_acceptor.h"
#include "mwservice/ws/tls_context.h"

namespace mw::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()),
                        beast::string_view(b.data(), b.size()));
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Request bodies are small here (the endpoints read none); anything larger is refused.
constexpr uint64_t kMaxRequestBody = 1 << 20;

}  // namespace

std::string QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && common::HexDigit(s[i + 1]) >= 0 &&
               common::HexDigit(s[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(common::HexDigit(s[i + 1]) * 16 + common::HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return {};
}

std::string HttpRequest::QueryValue(std::string_view name) const {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    std::string_view item(query.data() + pos, end - pos);
    size_t eq = item.find('=');
    std::string key = QueryUnescape(item.substr(0, eq));
    if (key == name && !item.empty()) {
      return eq == std::string_view::npos ? std::string() : QueryUnescape(item.substr(eq + 1));
    }
    pos = end + 1;
  }
  return {};
}

void HttpReply::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers_) {
    if (IEquals(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::move(name), std::move(value));
}

Status HttpReply::Start(int status, int64_t contentLength) {
  if (started_) return Fail("reply already started");
  started_ = true;
  status_ = status;
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  for (const auto& [k, v] : headers_) {
    if (IEquals(k, "Content-Length") || IEquals(k, "Transfer-Encoding")) continue;
    h += k + ": " + v + "\r\n";
  }
  bool bodyless = status == 204 || status == 304;
  if (bodyless) {
    left_ = 0;
  } else if (contentLength >= 0) {
    left_ = contentLength;
    h += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  } else {
    chunked_ = true;
    h += "Transfer-Encoding: chunked\r\n";
  }
  h += "\r\n";
  auto st = sink_(h);
  if (!st) reusable_ = false;
  return st;
}

Status HttpReply::Write(std::string_view piece) {
  if (!started_) return Fail("reply not started");
  if (piece.empty()) return {};
  Status st;
  if (chunked_) {
    char size[24];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    if (!head_) st = sink_(std::string_view(size, n));
    if (st && !head_) st = sink_(piece);
    if (st && !head_) st = sink_("\r\n");
  } else {
    if (static_cast<int64_t>(piece.size()) > left_) {
      reusable_ = false;
      return Fail("body longer than its length");
    }
    left_ -= static_cast<int64_t>(piece.size());
    if (!head_) st = sink_(piece);
  }
  if (!st) reusable_ = false;
  return st;
}

Status HttpReply::Finish() {
  if (finished_) return {};
  finished_ = true;
  if (chunked_) {
    if (head_) return {};
    auto st = sink_("0\r\n\r\n");
    if (!st) reusable_ = false;
    return st;
  }
  // A body that ended short of its length leaves the peer waiting: close instead.
  if (left_ > 0 && !head_) reusable_ = false;
  return {};
}

void HttpReply::Abort() {
  finished_ = true;
  reusable_ = false;
}

Status HttpReply::Send(int status, std::string_view body) {
  auto st = Start(status, static_cast<int64_t>(body.size()));
  if (st) st = Write(body);
  if (st) st = Finish();
  return st;
}

// One connection: its reads run on the socket's strand without a thread of their own; a
// whole request is handled as a call on the socket's loop, where the handler may block and
// write its reply straight to the socket while no read is pending.
template <class S>
class HttpConn;

struct HttpServer::Impl {
  explicit Impl(IoPool::Impl& p) : pool(p) {}

  IoPool::Impl& pool;
  std::shared_ptr<PoolAcceptor> acceptor;
  ServerOptions options;
  std::vector<HttpRoute> routes;
  std::unique_ptr<asio::ssl::context> tls;

  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::set<int> live;  // sockets of open connections, shut down by Stop

  const HttpRoute* Find(std::string_view path) const {
    for (const auto& r : routes) {
      if (r.path == path) return &r;
    }
    return nullptr;
  }

  // False once Stop has begun: the socket is not served.
  bool Enter(int fd) {
    std::lock_guard lk(mu);
    if (stopped) return false;
    live.insert(fd);
    return true;
  }
  void Leave(int fd) {
    std::lock_guard lk(mu);
    live.erase(fd);
    cv.notify_all();
  }
  bool Stopped() {
    std::lock_guard lk(mu);
    return stopped;
  }

};

template <class S>
class HttpConn : public std::enable_shared_from_this<HttpConn<S>> {
 public:
  HttpConn(S stream, std::shared_ptr<HttpServer::Impl> server, IoPool::Impl::Loop& loop,
           PendingSlot slot)
      : stream_(std::move(stream)),
        fd_(beast::get_lowest_layer(stream_).native_handle()),
        server_(std::move(server)),
        loop_(loop),
        slot_(std::move(slot)),
        deadline_(Socket().get_executor()) {}
  ~HttpConn() {
    if (entered_) server_->Leave(fd_);
  }

  void Start() {
    entered_ = server_->Enter(fd_);
    if (!entered_) return;
    asio::post(Socket().get_executor(), [self = this->shared_from_this()] { self->Begin(); });
  }

 private:
  static constexpr bool kTls = !std::is_same_v<S, StrandSocket>;

  StrandSocket& Socket() { return beast::get_lowest_layer(stream_); }

  // The TLS handshake (for TLS) and the first request have the deadline from here on. On the
  // strand.
  void Begin() {
    ArmDeadline();
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) {
                                  LogDebug("HttpServer", "tls handshake:", ec.message());
                                  self->Close();
                                  return;
                                }
                                self->Read();
                              });
    } else {
      Read();
    }
  }

  // A connection that does not finish its request in time is closed: its read ends.
  void ArmDeadline() {
    waiting_ = true;
    deadline_.expires_after(CurrentAdmissionLimits().deadline);
    // Weakly held: a connection that ended before it goes at once. A wait that had already
    // passed when the request came is not cancelled any more: waiting_ tells.
    deadline_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || !self->waiting_) return;
      LogDebug("HttpServer", "request not read in time, closed");
      self->Close();
    });
  }

  // On the strand. A later request on a kept connection has the deadline from here on.
  void Read() {
    if (server_->Stopped()) return End();
    if (answered_) ArmDeadline();
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(kMaxRequestBody);
    http::async_read(stream_, buf_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) {
                       self->OnRead(ec);
                     });
  }

  void OnRead(beast::error_code ec) {
    waiting_ = false;
    deadline_.cancel();
    slot_.Release();
    answered_ = true;
    if (ec == http::error::end_of_stream || ec == asio::error::eof) return End();
    int status = 0;
    if (ec == http::error::body_limit) {
      status = 413;
    } else if (ec) {
      if (ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
          ec == asio::error::bad_descriptor || ec == asio::error::shut_down) {
        return End();
      }
      status = 400;
    }
    server_->pool.Call(loop_, [self = this->shared_from_this(), status] {
      if (status == 413) {
        HttpReply(self->Sink()).Send(413, "413 Payload Too Large");
      } else if (status) {
        HttpReply(self->Sink()).Send(400, "400 Bad Request");
      }
      if (status || !self->Handle()) {
        asio::post(self->Socket().get_executor(), [self] { self->End(); });
        return;
      }
      asio::post(self->Socket().get_executor(), [self] { self->Read(); });
    });
  }

  HttpReply::Sink Sink() {
    return [this](std::string_view bytes) -> Status {
      beast::error_code ec;
      asio::write(stream_, asio::buffer(bytes.data(), bytes.size()), ec);
      if (ec) return Fail("write: " + ec.message());
      return {};
    };
  }

  // The request just read; whether the connection carries another. In a call, while no
  // read is pending.
  bool Handle() {
    auto msg = parser_->release();
    parser_.reset();
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : msg) {
      req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    req.body = std::move(msg.body());
    const bool keepAlive = msg.keep_alive();

    HttpReply reply(Sink(), req.method == "HEAD");
    if (!keepAlive) reply.SetHeader("Connection", "close");
    const HttpRoute* route = server_->Find(req.path);
    if (!route) {
      reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
      reply.Send(404, "404 page not found\n");
    } else {
      route->handler(req, reply);
      if (!reply.Started()) reply.Send(200, "");
      reply.Finish();
    }
    return keepAlive && reply.Reusable();
  }

  // The exchange is over: a TLS peer is told so (without waiting long for its answer), then
  // the socket closes. On the strand.
  void End() {
    if constexpr (kTls) {
      auto timer = std::make_shared<asio::steady_timer>(Socket().get_executor(),
                                                        std::chrono::seconds(1));
      timer->async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->Close();
      });
      stream_.async_shutdown([self = this->shared_from_this(), timer](beast::error_code) {
        timer->cancel();
        self->Close();
      });
    } else {
      Close();
    }
  }

  void Close() {
    deadline_.cancel();
    slot_.Release();
    beast::error_code ec;
    Socket().shutdown(tcp::socket::shutdown_both, ec);
    Socket().close(ec);
  }

  S stream_;
  const int fd_;
  std::shared_ptr<HttpServer::Impl> server_;
  IoPool::Impl::Loop& loop_;
  PendingSlot slot_;  // until the first request is read or the connection closes
  asio::steady_timer deadline_;
  bool entered_ = false;
  bool answered_ = false;  // a request was read: the next one is a later one
  bool waiting_ = false;   // for a request, under the deadline
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(IoPool& pool, ServerOptions options,
                                                       std::vector<HttpRoute> routes) {
  auto impl = std::make_shared<Impl>(pool.impl());
  if (options.tls) {
    MW_TRY_ASSIGN(auto&& ctx, MakeServerTlsContext(*options.tls));
    impl->tls = std::move(ctx);
  }
  // The connections hold the server's state; the acceptor holds it only weakly, so that the
  // state goes with the server.
  std::weak_ptr<Impl> weak = impl;
  auto onSocket = [weak](StrandSocket sock, IoPool::Impl::Loop& loop, PendingSlot slot) {
    auto self = weak.lock();
    if (!self) return;
    if (self->tls) {
      using Tls = asio::ssl::stream<StrandSocket>;
      std::make_shared<HttpConn<Tls>>(Tls(std::move(sock), *self->tls), self, loop, std::move(slot))
          ->Start();
    } else {
      std::make_shared<HttpConn<StrandSocket>>(std::move(sock), self, loop, std::move(slot))
          ->Start();
    }
  };
  MW_TRY_ASSIGN(impl->acceptor, PoolAcceptor::Listen(impl->pool, options.host, options.port,
                                                     options.name, std::move(onSocket)));
  impl->options = std::move(options);
  impl->routes = std::move(routes);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

uint16_t HttpServer::Port() const { return impl_->acceptor->Port(); }

Status HttpServer::Serve() { return impl_->acceptor->Serve(); }

void HttpServer::Stop() {
  auto& m = *impl_;
  {
    std::lock_guard lk(m.mu);
    m.stopped = true;
    for (int fd : m.live) ::shutdown(fd, SHUT_RDWR);
  }
  // When the pool has stopped nothing runs here any more: the sockets go with their
  // handlers when the pool does.
  if (!m.acceptor->Stop()) return;
  std::unique_lock lk(m.mu);
  m.cv.wait(lk, [&] { return m.live.empty(); });
}

}  // namespace mw::ws
