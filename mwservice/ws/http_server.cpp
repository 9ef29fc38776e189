#include "mwservice/ws/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mwservice/common/hex.h"
#include "mwservice/ws/log.h"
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

struct HttpServer::Impl {
  ServerOptions options;
  std::vector<HttpRoute> routes;
  std::unique_ptr<asio::ssl::context> tls;
  int listenFd = -1;
  int wakeFd = -1;
  uint16_t port = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  bool serving = false;
  std::set<int> live;  // sockets of open connections, shut down by Stop
  struct Conn {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Conn> conns;

  ~Impl() {
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void Reap(bool all) {
    std::list<Conn> finished;
    {
      std::lock_guard lk(mu);
      for (auto it = conns.begin(); it != conns.end();) {
        if (all || it->done->load()) {
          finished.splice(finished.end(), conns, it++);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : finished) c.thread.join();
  }

  const HttpRoute* Find(std::string_view path) const {
    for (const auto& r : routes) {
      if (r.path == path) return &r;
    }
    return nullptr;
  }

  template <class S>
  void ServeStream(S& stream) {
    auto sink = [&stream](std::string_view bytes) -> Status {
      beast::error_code ec;
      asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
      if (ec) return Fail("write: " + ec.message());
      return {};
    };
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(16 * 1024);
      parser.body_limit(kMaxRequestBody);
      beast::error_code ec;
      http::read(stream, buf, parser, ec);
      if (ec == http::error::end_of_stream || ec == asio::error::eof) return;
      if (ec) {
        if (ec == http::error::body_limit) {
          HttpReply(sink).Send(413, "413 Payload Too Large");
        } else if (ec != asio::error::connection_reset && ec != asio::error::operation_aborted &&
                   ec != asio::error::bad_descriptor && ec != asio::error::shut_down) {
          HttpReply(sink).Send(400, "400 Bad Request");
        }
        return;
      }
      auto& msg = parser.get();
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
      bool keepAlive = msg.keep_alive();

      HttpReply reply(sink, req.method == "HEAD");
      if (!keepAlive) reply.SetHeader("Connection", "close");
      const HttpRoute* route = Find(req.path);
      if (!route) {
        reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
        reply.Send(404, "404 page not found\n");
      } else {
        route->handler(req, reply);
        if (!reply.Started()) reply.Send(200, "");
        reply.Finish();
      }
      if (!keepAlive || !reply.Reusable()) return;
    }
  }

  void ServeFd(int fd) {
    asio::io_context io;
    tcp::socket sock(io);
    beast::error_code ec;
    sock.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    if (tls) {
      asio::ssl::stream<tcp::socket&> s(sock, *tls);
      s.handshake(asio::ssl::stream_base::server, ec);
      if (ec) {
        LogDebug("HttpServer", "tls handshake:", ec.message());
      } else {
        ServeStream(s);
        s.shutdown(ec);
      }
    } else {
      ServeStream(sock);
    }
    {
      std::lock_guard lk(mu);
      live.erase(fd);
    }
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }
};

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

uint16_t HttpServer::Port() const { return impl_->port; }

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(ServerOptions options,
                                                       std::vector<HttpRoute> routes) {
  auto impl = std::make_shared<Impl>();
  if (options.tls) {
    MW_TRY_ASSIGN(auto&& ctx, MakeServerTlsContext(*options.tls));
    impl->tls = std::move(ctx);
  }
  std::string where = options.host + ":" + std::to_string(options.port);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(options.port);
  if (::inet_pton(AF_INET, options.host.c_str(), &a.sin_addr) != 1) {
    return Fail("listen tcp " + where + ": bad address");
  }
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->listenFd < 0) return Fail("listen tcp " + where + ": " + std::strerror(errno));
  int one = 1;
  ::setsockopt(impl->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl->listenFd, SOMAXCONN) != 0) {
    return Fail("listen tcp " + where + ": bind: " + std::strerror(errno));
  }
  socklen_t len = sizeof a;
  ::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  impl->port = ntohs(a.sin_port);
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) return Fail(std::string("eventfd: ") + std::strerror(errno));
  impl->options = std::move(options);
  impl->routes = std::move(routes);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Status HttpServer::Serve() {
  auto& m = *impl_;
  {
    std::lock_guard lk(m.mu);
    if (m.stopped || m.serving) return {};
    m.serving = true;
  }
  Status result;
  for (;;) {
    pollfd p[2] = {{m.listenFd, POLLIN, 0}, {m.wakeFd, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Fail(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(m.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED || errno == EMFILE ||
          errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Running out of descriptors passes.
        if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 50);
        continue;
      }
      result = Fail(std::string("accept: ") + std::strerror(errno));
      break;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m.Reap(false);
    std::lock_guard lk(m.mu);
    if (m.stopped) {
      ::close(fd);
      break;
    }
    m.live.insert(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    m.conns.push_back({std::thread([impl = impl_, fd, done] {
                         impl->ServeFd(fd);
                         done->store(true);
                       }),
                       done});
  }
  {
    std::lock_guard lk(m.mu);
    m.serving = false;
    m.cv.notify_all();
  }
  return result;
}

void HttpServer::Stop() {
  auto& m = *impl_;
  {
    std::unique_lock lk(m.mu);
    if (!m.stopped) {
      m.stopped = true;
      uint64_t one = 1;
      [[maybe_unused]] auto r = ::write(m.wakeFd, &one, sizeof one);
    }
    m.cv.wait(lk, [&] { return !m.serving; });
    for (int fd : m.live) ::shutdown(fd, SHUT_RDWR);
  }
  m.Reap(true);
}

}  // namespace mw::ws
