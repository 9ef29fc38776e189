#include "mwservice/ws/websocket.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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
constexpr uint32_t kListenFailureMark = 0x6c69736e;
}  // namespace

Error ListenFailure(std::string text) {
  return Error(ErrorKind::Text, kListenFailureMark, std::move(text));
}

bool IsListenFailure(const Error& err) {
  return err.kind == ErrorKind::Text && err.code == kListenFailureMark;
}

bool OriginAllowed(const std::optional<std::vector<std::string>>& allowed,
                   std::string_view origin) {
  if (!allowed) return true;
  return std::any_of(allowed->begin(), allowed->end(),
                     [&](const std::string& a) { return a == "*" || a == origin; });
}

namespace {

// What every connection of one listener shares.
struct Shared {
  ServerOptions options;
  std::vector<Route> routes;
  std::shared_ptr<asio::ssl::context> tls;
};

bool HasToken(std::string_view header, std::string_view token) {
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t end = header.find(',', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view t = header.substr(pos, end - pos);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (beast::iequals(beast::string_view(t.data(), t.size()),
                       beast::string_view(token.data(), token.size())))
      return true;
    pos = end + 1;
  }
  return false;
}

std::string PlainResponse(int status, std::string_view reason, std::string_view body,
                          std::string_view extraHeaders = {}) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  r += "Content-Type: text/plain; charset=utf-8\r\n";
  r += extraHeaders;
  r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

template <class S>
class StreamImpl : public WsStream, public std::enable_shared_from_this<StreamImpl<S>> {
 public:
  StreamImpl(S stream, std::shared_ptr<const Shared> shared, IoPool::Impl& pool,
             IoPool::Impl::Loop& loop, PendingSlot slot)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        pool_(pool),
        loop_(loop),
        slot_(std::move(slot)),
        deadline_(stream_.get_executor()),
        frames_(shared_->options.maxMessageSize) {}

  // Runs the TLS handshake (for TLS) and the HTTP upgrade, within the deadline, on the strand.
  void Accept() {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
  }

  void Start(Callbacks cb) override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this(), cb = std::move(cb)] {
      self->cb_ = std::move(cb);
      self->started_ = true;
      if (self->closed_) {
        self->End(End::Closed);
        return;
      }
      // Frames the page sent right behind its upgrade request.
      auto data = self->httpBuf_.data();
      self->frames_.Feed(static_cast<const char*>(data.data()), data.size(), self->events_);
      self->httpBuf_.consume(self->httpBuf_.size());
      self->Deliver();
    });
  }

  // Runs at once when the strand is free and the caller is on the stream's I/O thread (a
  // call's reply): the write starts without another trip through the loop.
  void Send(std::string text) override {
    // mutable: the frame moves on into the queue (a const capture would be copied there).
    asio::dispatch(stream_.get_executor(),
                   [self = this->shared_from_this(), t = std::move(text)]() mutable {
                     if (self->closed_) return;
                     self->data_.push_back(std::move(t));
                     self->DoWrite(/*now=*/true);
                     // The read parked for after this call is armed behind its reply: here,
                     // on the strand already, as Rearm would.
                     if (IoPool::Impl::TakeParked(self.get()) && !self->ended_ && !self->closed_) {
                       self->DoRead();
                     }
                   });
  }

  void ResumeRead() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (!self->paused_ || self->closed_) return;
      self->paused_ = false;
      self->Deliver();
    });
  }

  void Close() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->closed_) return;
      self->closed_ = true;
      for (auto& t : self->timers_) t->cancel();
      self->timers_.clear();
      if (self->closeAfterControl_ && (self->writing_ || !self->control_.empty())) {
        // Let the close frame that answers the page go out first, but not for long.
        auto t = std::make_shared<asio::steady_timer>(self->stream_.get_executor(),
                                                      std::chrono::seconds(1));
        t->async_wait([self, t](beast::error_code) { self->CloseSocket(); });
      } else {
        self->CloseSocket();
      }
      if (self->started_) self->End(End::Closed);
    });
  }

  void After(std::chrono::milliseconds delay, std::function<void()> fn) override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this(), delay,
                                        fn = std::move(fn)]() mutable {
      if (self->closed_) return;
      auto timer = std::make_shared<asio::steady_timer>(self->stream_.get_executor(), delay);
      self->timers_.push_back(timer);
      timer->async_wait([self, timer, fn = std::move(fn)](beast::error_code ec) {
        self->timers_.remove(timer);
        if (!ec && !self->closed_) fn();
      });
    });
  }

  std::string RemoteAddress() const override { return remote_; }

  void Run(std::function<void()> job) override { pool_.Call(loop_, std::move(job)); }

 private:
  void Begin() {
    beast::error_code epError;
    auto ep = beast::get_lowest_layer(stream_).remote_endpoint(epError);
    if (!epError) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
    deadline_.expires_after(CurrentAdmissionLimits().deadline);
    // Weakly held: a connection that ended before it goes at once. A wait that had already
    // passed when the upgrade went out is not cancelled any more: upgraded_ tells.
    deadline_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->upgraded_) return;
      LogDebug("Upgrade", "not upgraded in time, closed:", self->remote_);
      self->CloseSocket();
    });
    if constexpr (std::is_same_v<S, StrandSocket>) {
      ReadRequest();
    } else {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) {
                                  LogDebug("Upgrade", "tls handshake:", ec.message());
                                  self->CloseSocket();
                                  return;
                                }
                                self->ReadRequest();
                              });
    }
  }

  void ReadRequest() {
    request_.emplace();
    request_->header_limit(16 * 1024);
    request_->body_limit(0);
    http::async_read(stream_, httpBuf_, *request_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) {
                         self->Reply(PlainResponse(400, "Bad Request", "400 Bad Request"));
                         return;
                       }
                       self->Upgrade();
                     });
  }

  // Answers an HTTP request that is not upgraded and ends the connection.
  void Reply(std::string response) {
    auto text = std::make_shared<std::string>(std::move(response));
    asio::async_write(stream_, asio::buffer(*text),
                      [self = this->shared_from_this(), text](beast::error_code, size_t) {
                        self->CloseSocket();
                      });
  }

  void Upgrade() {
    const auto& req = request_->get();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    const Route* route = nullptr;
    for (const auto& r : shared_->routes) {
      if (r.path == path) route = &r;
    }
    if (!route) return Reply(PlainResponse(404, "Not Found", "404 page not found\n"));
    if (req.method() != http::verb::get) {
      return Reply(PlainResponse(405, "Method Not Allowed", "Method Not Allowed\n"));
    }
    auto field = [&](http::field f) {
      auto it = req.find(f);
      return it == req.end() ? std::string_view()
                             : std::string_view(it->value().data(), it->value().size());
    };
    if (!HasToken(field(http::field::connection), "upgrade") ||
        !HasToken(field(http::field::upgrade), "websocket")) {
      return Reply(PlainResponse(400, "Bad Request", "Bad Request\n"));
    }
    if (field(http::field::sec_websocket_version) != "13") {
      return Reply(PlainResponse(426, "Upgrade Required", "Upgrade Required\n",
                                 "Sec-WebSocket-Version: 13\r\n"));
    }
    std::string_view key = field(http::field::sec_websocket_key);
    if (!IsValidClientKey(key)) return Reply(PlainResponse(400, "Bad Request", "Bad Request\n"));
    std::string origin(field(http::field::origin));
    // Browsers always send an Origin; without one the caller is no web page (the self-test).
    if (!origin.empty() && !OriginAllowed(shared_->options.allowedOrigins, origin)) {
      LogInfo("Upgrade", "origin refused: ", origin);
      return Reply(PlainResponse(403, "Forbidden", "Forbidden\n"));
    }
    if (!shared_->options.allowedOrigins) LogInfo("Upgrade", "origin: ", origin);

    auto text = std::make_shared<std::string>(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        AcceptKey(key) + "\r\n\r\n");
    auto onOpen = route->onOpen;
    asio::async_write(
        stream_, asio::buffer(*text),
        [self = this->shared_from_this(), text, onOpen](beast::error_code ec, size_t) {
          self->request_.reset();
          self->upgraded_ = true;
          self->deadline_.cancel();
          self->slot_.Release();
          if (ec) {
            self->CloseSocket();
            return;
          }
          onOpen(self);
        });
  }

  // Hands out the parsed events until the receiver is full or reading has ended.
  void Deliver() {
    while (pos_ < events_.size() && !ended_ && !closed_) {
      WsEvent& ev = events_[pos_++];
      switch (ev.kind) {
        case WsEvent::Message:
          if (!cb_.onMessage(std::move(ev.payload), ev.binary)) {
            paused_ = true;
            return;
          }
          break;
        case WsEvent::Ping:
          control_.push_back(ServerFrame(Opcode::Pong, ev.payload));
          DoWrite();
          break;
        case WsEvent::Pong:
          break;
        case WsEvent::Close: {
          std::string answer = cb_.onPeerClose(ev.closeCode);
          if (answer.empty()) {
            control_.push_back(ServerFrame(Opcode::Close, ClosePayload(ev.closeCode)));
            closeAfterControl_ = true;
            DoWrite();
            End(End::PeerClose);
          } else {
            control_.push_back(ServerFrame(Opcode::Text, answer));
            DoWrite();
            End(End::PeerCloseDelayed);
          }
          break;
        }
        case WsEvent::Fail:
          LogDebug("readLoop", "protocol error, close ", ev.failCode);
          control_.push_back(ServerFrame(Opcode::Close, ClosePayload(ev.failCode)));
          closeAfterControl_ = true;
          DoWrite();
          End(End::Error);
          break;
      }
    }
    if (ended_ || closed_) return;
    events_.clear();
    pos_ = 0;
    if (IoPool::Impl::CallWaits(loop_)) {
      // The next read goes behind the call of the frame just read and its reply: tried at
      // once it finds nothing (the page waits for the reply) and costs the call a system
      // call and the loop a sleep. Not on the strand, where the reply would wait behind it:
      // on this thread right after the call (or right behind the call's reply, when Send
      // takes it back), or queued on the loop when the loop has other threads; armed by a
      // helper if the call blocks, so a frame that ends that call is still read.
      IoPool::Impl::AfterWork rearm{&StreamImpl::Rearm, this->shared_from_this()};
      if (!IoPool::Impl::AfterCall(loop_, rearm)) asio::post(loop_.io, std::move(rearm));
      return;
    }
    DoRead();
  }

  // The parked re-arm of Deliver; hold is the stream's, which moves on into the strand's work.
  static void Rearm(std::shared_ptr<void> hold) {
    auto self = std::static_pointer_cast<StreamImpl>(std::move(hold));
    auto strand = self->stream_.get_executor();
    asio::dispatch(strand, [self = std::move(self)] {
      if (!self->ended_ && !self->closed_) self->DoRead();
    });
  }

  void DoRead() {
    if constexpr (std::is_same_v<S, StrandSocket>) {
      // The completion comes to the loop unbound and enters the strand itself, so that the
      // call of a frame read here runs as soon as the strand is left (RunThenCall).
      stream_.async_read_some(
          asio::buffer(readBuf_),
          asio::bind_executor(loop_.io.get_executor(), [self = this->shared_from_this()](
                                                           beast::error_code ec, size_t n) {
            self->pool_.RunThenCall(self->loop_, [&] {
              asio::dispatch(self->stream_.get_executor(), [self, ec, n] { self->OnRead(ec, n); });
            });
          }));
    } else {
      // The TLS engine's steps stay on the strand.
      stream_.async_read_some(asio::buffer(readBuf_),
                              [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                                self->OnRead(ec, n);
                              });
    }
  }

  void OnRead(beast::error_code ec, size_t n) {
    if (ended_ || closed_) return;
    if (ec) {
      End(End::Error);
      return;
    }
    frames_.Feed(readBuf_.data(), n, events_);
    // The bytes read are a frame masked with a key sent beside it: a PIN in it is not left
    // behind here.
    explicit_bzero(readBuf_.data(), n);
    // Small at first, so that idle connections stay cheap; grown for a page that sends large
    // frames.
    if (n == readBuf_.size() && n < kMaxRead) readBuf_.resize(std::min(n * 4, kMaxRead));
    Deliver();
  }

  // now: the first frame of an idle stream (Send) is written at once when the socket takes
  // it whole, and its completion runs here, sparing the strand a second visit for it.
  void DoWrite(bool now = false) {
    if (writing_ || (closed_ && !closeAfterControl_)) return;
    bool data = control_.empty();
    if (data && (data_.empty() || closeAfterControl_ || closed_)) return;
    writing_ = true;
    if (data) {
      payload_ = std::move(data_.front());
      data_.pop_front();
      header_ = FrameHeader(Opcode::Text, payload_.size());
    } else {
      payload_ = std::move(control_.front());
      control_.pop_front();
      header_.clear();
    }
    std::array<asio::const_buffer, 2> bufs{asio::buffer(header_), asio::buffer(payload_)};
    if constexpr (std::is_same_v<S, StrandSocket>) {
      if (now && data) {
        size_t n = WriteNow(bufs);
        if (n == header_.size() + payload_.size()) {
          Written(data, {});
          return;
        }
        // The rest, or the whole frame again for a socket that is full or failed (the
        // failure is then reported as any write's).
        for (auto& b : bufs) {
          size_t k = std::min(n, b.size());
          b += k;
          n -= k;
        }
      }
    }
    asio::async_write(stream_, bufs,
                      [self = this->shared_from_this(), data](beast::error_code ec, size_t) {
                        self->Written(data, ec);
                      });
  }

  // One try to write the frame without waiting: the bytes the socket took (0 when it took
  // none or failed).
  size_t WriteNow(const std::array<asio::const_buffer, 2>& bufs) {
    iovec iov[2];
    for (size_t i = 0; i < bufs.size(); ++i) {
      iov[i].iov_base = const_cast<void*>(bufs[i].data());
      iov[i].iov_len = bufs[i].size();
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = bufs.size();
    ssize_t n = ::sendmsg(stream_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  // The end of a write: the next frame follows.
  void Written(bool data, beast::error_code ec) {
    writing_ = false;
    // A big frame's buffer goes now, not with the next frame.
    std::string().swap(payload_);
    if (closed_ && !closeAfterControl_) return;
    if (ec) {
      LogDebug("writeLoop", "write message error:", ec.message());
      CloseSocket();
      End(End::Error);
      return;
    }
    if (data && !closed_ && cb_.onWritten) cb_.onWritten();
    if (!data && closeAfterControl_ && control_.empty()) {
      CloseSocket();
      return;
    }
    DoWrite();
  }

  void End(End why) {
    if (ended_ || !started_) return;
    ended_ = true;
    if (cb_.onEnd) cb_.onEnd(why);
  }

  void CloseSocket() {
    deadline_.cancel();
    slot_.Release();
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(stream_);
    sock.shutdown(StrandSocket::shutdown_both, ec);
    sock.close(ec);
  }

  S stream_;
  std::shared_ptr<const Shared> shared_;
  IoPool::Impl& pool_;
  IoPool::Impl::Loop& loop_;
  PendingSlot slot_;  // until upgraded or closed
  asio::steady_timer deadline_;
  std::string remote_;
  beast::flat_buffer httpBuf_;
  std::optional<http::request_parser<http::empty_body>> request_;
  FrameParser frames_;
  std::vector<WsEvent> events_;
  size_t pos_ = 0;
  static constexpr size_t kMaxRead = 64 * 1024;
  std::vector<char> readBuf_ = std::vector<char>(4096);
  Callbacks cb_;
  bool upgraded_ = false;  // the 101 answer is out
  bool started_ = false;
  bool paused_ = false;
  bool ended_ = false;
  bool closed_ = false;
  bool writing_ = false;
  bool closeAfterControl_ = false;
  std::deque<std::string> control_;  // whole frames, written before data
  std::deque<std::string> data_;     // text message payloads
  std::string header_;
  std::string payload_;
  std::list<std::shared_ptr<asio::steady_timer>> timers_;
};

}  // namespace

struct WsServer::Impl {
  std::shared_ptr<PoolAcceptor> acceptor;
};

WsServer::WsServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsServer::~WsServer() { Stop(); }

Result<std::unique_ptr<WsServer>> WsServer::Listen(IoPool& pool, ServerOptions options,
                                                   std::vector<Route> routes) {
  auto shared = std::make_shared<Shared>();
  if (options.tls) {
    MW_TRY_ASSIGN(auto&& ctx, MakeServerTlsContext(*options.tls));
    shared->tls = std::move(ctx);
  }
  const std::string host = options.host;
  const uint16_t port = options.port;
  shared->options = std::move(options);
  shared->routes = std::move(routes);
  auto& p = pool.impl();
  auto onSocket = [shared, &p](StrandSocket sock, IoPool::Impl::Loop& loop, PendingSlot slot) {
    if (shared->tls) {
      using Tls = asio::ssl::stream<StrandSocket>;
      std::make_shared<StreamImpl<Tls>>(Tls(std::move(sock), *shared->tls), shared, p, loop,
                                        std::move(slot))
          ->Accept();
    } else {
      std::make_shared<StreamImpl<StrandSocket>>(std::move(sock), shared, p, loop, std::move(slot))
          ->Accept();
    }
  };
  auto impl = std::make_shared<Impl>();
  MW_TRY_ASSIGN(impl->acceptor,
                PoolAcceptor::Listen(p, host, port, shared->options.name, std::move(onSocket)));
  return std::unique_ptr<WsServer>(new WsServer(std::move(impl)));
}

uint16_t WsServer::Port() const { return impl_->acceptor->Port(); }

Status WsServer::Serve() { return impl_->acceptor->Serve(); }

void WsServer::Stop() { (void)impl_->acceptor->Stop(); }

}  // namespace mw::ws
