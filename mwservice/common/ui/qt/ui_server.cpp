#include "mwservice/common/ui/qt/ui_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "mwservice/common/io_pool_impl.h"
#include "mwservice/common/local_peer.h"
#include "mwservice/common/log.h"
#include "mwservice/common/ui/qt/confirm.h"

namespace mw::common::ui::qt {
namespace {

void LogError(const std::string& text) { common::LogError("UiServer", text); }

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct UiRequestData {
  std::string name{};
  std::string data{};
  MW_JSON(UiRequestData, MW_F(name), MW_F(data))
};

struct UiResponseData {
  int32_t ret = 0;
  std::string name{};
  std::string msg{};
  std::string data{};
  MW_JSON(UiResponseData, MW_F(ret), MW_F(name), MW_F(msg), MW_F(data))
};

struct HelloData {
  std::string id{};
  MW_JSON(HelloData, MW_F(id))
};

}  // namespace

using tcp = asio::ip::tcp;

struct UiServer::Impl : std::enable_shared_from_this<UiServer::Impl> {
  struct Conn;

  Impl(std::map<std::string, UiRequestHandler> h, IoPool::Impl& p)
      : handlers(std::move(h)), pool(p) {
    acceptor.emplace(asio::make_strand(p.First()));
  }

  const std::map<std::string, UiRequestHandler> handlers;
  IoPool::Impl& pool;
  // Gone once stopped: the process-wide server outlives the pool's loops.
  std::optional<tcp::acceptor> acceptor;
  uint16_t port = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool accepting = false;
  size_t alive = 0;                                  // connections not yet destroyed
  std::vector<std::shared_ptr<Conn>> conns;          // being served
  std::map<std::string, std::shared_ptr<Conn>> ids;  // connections that said "hello"

  void DoAccept();
  void Serve(const std::shared_ptr<Conn>& c);
  void ReadHeader(const std::shared_ptr<Conn>& c);
  void ReadBody(const std::shared_ptr<Conn>& c, uint32_t length);
  Status Answer(const std::shared_ptr<Conn>& c);
  void End(const std::shared_ptr<Conn>& c, const std::string& error);
  void Forget(const std::shared_ptr<Conn>& c);
};

struct UiServer::Impl::Conn {
  Conn(StrandSocket s, std::shared_ptr<Impl> srv, IoPool::Impl::Loop& l)
      : sock(std::move(s)), fd(sock.native_handle()), server(std::move(srv)), loop(l) {
    std::lock_guard lock(server->mu);
    ++server->alive;
  }
  ~Conn() {
    std::lock_guard lock(server->mu);
    --server->alive;
    server->cv.notify_all();
  }

  StrandSocket sock;
  const int fd;
  std::shared_ptr<Impl> server;
  IoPool::Impl::Loop& loop;
  std::string id;      // set by "hello"; only the connection's own frames touch it
  std::mutex writeMu;  // an answer and a push never interleave their bytes
  std::array<char, 8> header{};
  std::string body;

  // Straight to the socket, from any thread, waiting while the host's buffer is full; a
  // pending read of the socket's loop is not disturbed.
  Status Write(const std::string& text) {
    std::lock_guard lock(writeMu);
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          pollfd p{fd, POLLOUT, 0};
          ::poll(&p, 1, -1);
          continue;
        }
        return Fail(ErrnoText("write"));
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
};

UiServer::UiServer(std::map<std::string, UiRequestHandler> handlers, uint16_t port, IoPool& pool)
    : impl_(std::make_shared<Impl>(std::move(handlers), pool.impl())) {
  impl_->port = port;
}

UiServer::~UiServer() { Stop(); }

uint16_t UiServer::Port() const { return impl_->port; }

Status UiServer::Start() {
  auto& m = *impl_;
  const std::string where = "listen tcp 127.0.0.1:" + std::to_string(m.port);
  tcp::endpoint ep(asio::ip::address_v4::loopback(), m.port);
  boost::system::error_code ec;
  m.acceptor->open(ep.protocol(), ec);
  if (!ec) m.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) m.acceptor->bind(ep, ec);
  if (!ec) m.acceptor->listen(16, ec);
  if (ec) {
    m.acceptor.reset();
    return Fail(where + ": " + ec.message());
  }
  m.port = m.acceptor->local_endpoint(ec).port();
  {
    std::lock_guard lock(m.mu);
    if (m.stopping) return {};
    m.accepting = true;
  }
  asio::post(m.acceptor->get_executor(), [impl = impl_] { impl->DoAccept(); });
  return {};
}

void UiServer::Stop() {
  auto& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    if (m.stopping) return;
    m.stopping = true;
    for (auto& c : m.conns) ::shutdown(c->fd, SHUT_RDWR);
  }
  if (!m.acceptor) return;  // it never listened
  auto done = std::make_shared<std::promise<void>>();
  auto closed = done->get_future();
  asio::post(m.acceptor->get_executor(), [impl = impl_, done] {
    boost::system::error_code ec;
    impl->acceptor->close(ec);
    done->set_value();
  });
  // When the pool has stopped nothing runs here any more: the sockets go with their
  // handlers when the pool does.
  if (closed.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return;
  std::unique_lock lock(m.mu);
  m.cv.wait(lock, [&] { return m.alive == 0 && !m.accepting; });
  m.acceptor.reset();
}

void UiServer::Impl::DoAccept() {
  auto& loop = pool.Next();
  acceptor->async_accept(
      asio::make_strand(loop.io),
      [self = shared_from_this(), &loop](boost::system::error_code ec, StrandSocket sock) {
        if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) {
          std::lock_guard lock(self->mu);
          self->accepting = false;
          self->cv.notify_all();
          return;
        }
        if (ec) {
          LogError("accept: " + ec.message());
          // Out of descriptors, say: do not spin on it.
          auto t = std::make_shared<asio::steady_timer>(self->acceptor->get_executor(),
                                                        std::chrono::milliseconds(100));
          t->async_wait([self, t](boost::system::error_code) { self->DoAccept(); });
          return;
        }
        auto conn = std::make_shared<Conn>(std::move(sock), self, loop);
        self->Serve(conn);
        self->DoAccept();
      });
}

void UiServer::Impl::Serve(const std::shared_ptr<Conn>& c) {
  if (auto st = CheckLocalPeer(c->fd); !st) {
    LogError("refused " + st.error().message);
    return;  // the socket closes with the connection
  }
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    if (conns.size() >= kMaxUiConnections) {
      LogError("too many connections, refused one");
      return;
    }
    conns.push_back(c);
  }
  ReadHeader(c);
}

void UiServer::Impl::ReadHeader(const std::shared_ptr<Conn>& c) {
  asio::async_read(c->sock, asio::buffer(c->header), [this, c](boost::system::error_code ec,
                                                                size_t got) {
    if (ec && got == 0 && ec == asio::error::eof) return End(c, "");  // closed between frames
    if (ec && ec != asio::error::eof) return End(c, "read: " + ec.message());
    if (got < c->header.size()) return End(c, "header too short");
    if (std::memcmp(c->header.data(), "$$$$", 4) != 0) {
      return End(c, "header not begin with $$$$");
    }
    const auto* b = reinterpret_cast<const unsigned char*>(c->header.data() + 4);
    const uint32_t length =
        uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (length == 0) return End(c, "body length <=0 ");
    if (length > kMaxUiBody) return End(c, "body length too large: " + std::to_string(length));
    ReadBody(c, length);
  });
}

void UiServer::Impl::ReadBody(const std::shared_ptr<Conn>& c, uint32_t length) {
  c->body.assign(length, '\0');
  asio::async_read(c->sock, asio::buffer(c->body), [this, c](boost::system::error_code ec,
                                                              size_t got) {
    if (ec && ec != asio::error::eof) return End(c, "read: " + ec.message());
    if (got < c->body.size()) return End(c, "读取数据不足");
    // The handler may block (a dialog's answer waits on the service): a call of the pool.
    pool.Call(c->loop, [this, c] {
      if (auto st = Answer(c); !st) return End(c, st.error().message);
      asio::post(c->sock.get_executor(), [this, c] { ReadHeader(c); });
    });
  });
}

void UiServer::Impl::End(const std::shared_ptr<Conn>& c, const std::string& error) {
  if (!error.empty()) LogError(error);
  Forget(c);
}

void UiServer::Impl::Forget(const std::shared_ptr<Conn>& c) {
  std::lock_guard lock(mu);
  if (!c->id.empty()) {
    auto it = ids.find(c->id);
    if (it != ids.end() && it->second == c) ids.erase(it);
  }
  std::erase(conns, c);
  ::shutdown(c->fd, SHUT_RDWR);
}

Status UiServer::Impl::Answer(const std::shared_ptr<Conn>& c) {
  const std::string body = std::move(c->body);
  UiRequestData req;
  MW_TRY(json::Unmarshal(body, req));

  if (req.name == "hello") {
    HelloData hello;
    MW_TRY(json::Unmarshal(req.data, hello));
    {
      std::lock_guard lock(mu);
      if (!c->id.empty() && c->id != hello.id) {
        auto it = ids.find(c->id);
        if (it != ids.end() && it->second == c) ids.erase(it);
      }
      ids[hello.id] = c;  // a later hello of the same id replaces the earlier connection
    }
    c->id = hello.id;
    LogDebug("UiServer", "hello id=", hello.id);
    UiResponseData answer{0, "hello", "", json::ToJson(HelloData{hello.id})};
    return c->Write(json::ToJson(answer));
  }

  auto handler = handlers.find(req.name);
  if (handler == handlers.end()) return {};  // no answer; the next frame is served
  LogDebug("UiServer", "request name=" + req.name + ", data=" + log::Mask(req.data));
  UiResponseData answer{0, req.name, "", ""};
  if (auto r = handler->second(req.name, req.data); r) {
    answer.data = std::move(*r);
  } else {
    answer.ret = -1;
    answer.msg = r.error().message;
  }
  MW_TRY_ASSIGN(auto&& text, json::Marshal(answer));
  LogDebug("UiServer", "response name=" + req.name + ", data=" + log::Mask(answer.data));
  return c->Write(text);
}

Status UiServer::WriteMessage(const std::string& id, const std::string& name,
                              const json::Value& data) {
  std::shared_ptr<Impl::Conn> c;
  {
    std::lock_guard lock(impl_->mu);
    if (auto it = impl_->ids.find(id); it != impl_->ids.end()) c = it->second;
  }
  if (!c) return Fail("找不到界面ID链接或者该链接已关闭");
  MW_TRY_ASSIGN(auto&& text, json::Marshal(data));
  return c->Write(json::ToJson(UiResponseData{0, name, "", text}));
}

namespace {

std::mutex serverMu;
std::shared_ptr<UiServer> server;
uint16_t serverPort = kUiServerPort;

}  // namespace

void startUiServer(IoPool& pool) {
  std::lock_guard lock(serverMu);
  if (server) return;
  server = std::make_shared<UiServer>(ConfirmHandlers(), serverPort, pool);
  if (auto st = server->Start(); !st) {
    LogError(st.error().message);
    common::LogError("UiServer Start", st.error().message);
  }
}

void stopUiServer() {
  std::shared_ptr<UiServer> s;
  {
    std::lock_guard lock(serverMu);
    s = server;
  }
  if (s) s->Stop();
}

std::shared_ptr<UiServer> CurrentUiServer() {
  std::lock_guard lock(serverMu);
  return server;
}

void SetUiServerPortForTesting(uint16_t port) {
  std::lock_guard lock(serverMu);
  serverPort = port;
}

void ResetUiServerForTesting() {
  std::shared_ptr<UiServer> s;
  {
    std::lock_guard lock(serverMu);
    s = std::move(server);
    server.reset();
  }
  if (s) s->Stop();
}

}  // namespace mw::common::ui::qt
