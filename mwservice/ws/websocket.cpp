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

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mwservice/ws/log.h"
#include "mwservice/ws/tls_context.h"

namespace mw::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
// A socket bound to its connection's strand by type: posts and completions take no
// type-erased executor.
using Strand = asio::strand<asio::io_context::executor_type>;
using StrandSocket = asio::basic_stream_socket<tcp, Strand>;

// One io_context per I/O thread: a socket stays on the thread that accepted it, so a reply
// posted to it wakes no idle sibling. The calls of the connections run on their socket's
// thread too, without a hop; a call that blocks keeps its thread, and the watcher gives the
// loop a helper thread once every thread of the loop has been in a call for a moment. A
// helper leaves once the loop's other threads are not all in calls that have lasted.
struct IoPool::Impl {
  // Where a thread of a loop notes the start of its call (0 between calls).
  struct Slot {
    std::atomic<int64_t> callStart{0};  // steady clock, nanoseconds
  };
  struct Loop {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread first;
    std::mutex mu;  // the helpers' lists and stopping
    std::list<std::thread> helpers;
    std::list<Slot> slots;          // one a thread of the loop, the first thread's first
    std::vector<std::thread> left;  // helpers that left, joined by the watcher
    bool stopping = false;
    // Read by the watcher without the lock; a call counts itself in and out with no lock.
    std::atomic<int> helperCount{0};
    std::atomic<int> calls{0};  // threads of the loop in a call
  };
  // A call counts as blocked past this: long enough that a signature or another short
  // piece of work on the thread brings no helper (and the thread start and hand-overs a
  // helper costs), short enough that the loop's other sockets hardly notice a blocked one.
  static constexpr auto kBlocked = std::chrono::milliseconds(5);
  // The watcher looks again when the youngest call of a loop will have lasted kBlocked (a
  // loop's short calls one after another wake it once in kBlocked, not at each call), and
  // sleeps once no loop has had every thread in a call for a while: a call that blocks for
  // minutes (a dialog) beside a helper costs no wake-ups.
  static constexpr auto kQuiet = std::chrono::milliseconds(50);

  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<size_t> next{0};
  std::once_flag stopped;
  std::thread watcher;
  std::mutex watchMu;
  std::condition_variable watchCv;
  std::atomic<bool> watcherAsleep{false};
  bool watchStop = false;
  bool watchRecheck = false;  // a helper left: look at once

  asio::io_context& First() { return loops.front()->io; }
  // The loop of the next accepted socket, in turn.
  Loop& Next() { return *loops[next.fetch_add(1) % loops.size()]; }

  // A call handed over while a thread of the loop runs RunThenCall: it runs there once that
  // work has returned.
  struct Deferred {
    Loop* loop;
    std::function<void()> job;
  };
  static inline thread_local Deferred* tDeferred = nullptr;
  static inline thread_local Slot* tSlot = nullptr;

  static int64_t NowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

  void Call(Loop& l, std::function<void()> job) {
    if (Deferred* d = tDeferred; d && d->loop == &l && !d->job) {
      d->job = std::move(job);
      return;
    }
    asio::post(l.io, [this, &l, job = std::move(job)] { RunCall(l, job); });
  }

  void RunCall(Loop& l, const std::function<void()>& job) {
    if (tSlot) tSlot->callStart.store(NowNs());
    ++l.calls;
    if (FullyBusy(l)) WakeWatcher();
    job();
    --l.calls;
    if (tSlot) tSlot->callStart.store(0);
  }

  // Runs work on a thread of the loop, outside every strand, and then the first call that
  // the work handed to Call: a frame's call starts at once on the thread that read it, and
  // not behind another poll of the loop's sockets.
  template <class F>
  void RunThenCall(Loop& l, F&& work) {
    Deferred d{&l, {}};
    Deferred* outer = std::exchange(tDeferred, &d);
    work();
    tDeferred = outer;
    if (d.job) RunCall(l, d.job);
  }

  void WakeWatcher() {
    if (!watcherAsleep.load()) return;
    std::lock_guard lk(watchMu);
    watcherAsleep = false;
    watchCv.notify_one();
  }

  // Also when the watcher waits for a call to last: a thread has left a loop, and the loop's
  // other threads may now all be blocked.
  void WakeWatcherNow() {
    std::lock_guard lk(watchMu);
    watcherAsleep = false;
    watchRecheck = true;
    watchCv.notify_one();
  }

  // The threads of the loop other than mine in a call that has lasted kBlocked. Under the
  // loop's lock.
  static int BlockedOthers(const Loop& l, const Slot* mine) {
    int64_t now = NowNs(), blocked = std::chrono::nanoseconds(kBlocked).count();
    int n = 0;
    for (const auto& slot : l.slots) {
      int64_t start = slot.callStart.load();
      if (&slot != mine && start != 0 && now - start >= blocked) ++n;
    }
    return n;
  }

  void Helper(Loop& l, std::list<std::thread>::iterator self, std::list<Slot>::iterator slot) {
    tSlot = &*slot;
    for (;;) {
      l.io.run_one_for(std::chrono::milliseconds(100));
      {
        std::lock_guard lk(l.mu);
        if (l.stopping) return;
        // Stay while every other thread of the loop is held by a call: busy threads in
        // short calls serve the loop's sockets again in a moment, and a second thread on a
        // loop costs every reply a wake-up.
        if (BlockedOthers(l, tSlot) >= static_cast<int>(l.helpers.size())) continue;
        l.left.push_back(std::move(*self));
        l.helpers.erase(self);
        l.slots.erase(slot);
        tSlot = nullptr;
        --l.helperCount;
      }
      // What the last handler run here queued (a write's next step, a read that completed
      // at once) goes to the loop's queue without waking the thread that waits in the
      // loop's poll: Asio expects the thread that queued it to go on running the loop. A
      // post from outside the loop wakes that thread, so nothing waits for the socket's
      // next event.
      asio::post(l.io, [] {});
      WakeWatcherNow();  // which joins this thread
      return;
    }
  }

  // When every thread of the loop will have been in a call for kBlocked if no call ends: the
  // start of its youngest call, a thread between calls counting as starting one now, plus
  // kBlocked. A call that starts later, or a helper that joins, only moves it later. Under
  // the loop's lock.
  static int64_t BlockedAt(const Loop& l, int64_t now) {
    int64_t youngest = 0;
    for (const auto& slot : l.slots) {
      int64_t start = slot.callStart.load();
      youngest = std::max(youngest, start == 0 ? now : start);
    }
    return youngest + std::chrono::nanoseconds(kBlocked).count();
  }

  // Every thread of the loop is in a call.
  static bool FullyBusy(const Loop& l) {
    int calls = l.calls.load();
    return calls > 0 && calls >= l.helperCount.load() + 1;
  }

  // A loop is fully busy, or a helper that left waits to be joined.
  bool WatchNeeded() {
    for (auto& l : loops) {
      std::lock_guard lk(l->mu);
      if (FullyBusy(*l) || !l->left.empty()) return true;
    }
    return false;
  }

  void Watch() {
    auto lastSeen = std::chrono::steady_clock::now();
    std::unique_lock wk(watchMu);
    while (!watchStop) {
      auto now = std::chrono::steady_clock::now();
      const int64_t nowNs = now.time_since_epoch().count();
      int64_t nextNs = nowNs + std::chrono::nanoseconds(kBlocked).count();
      watchRecheck = false;
      std::vector<std::thread> left;
      bool busy = false;
      for (auto& lp : loops) {
        Loop& l = *lp;
        std::lock_guard lk(l.mu);
        for (auto& t : l.left) left.push_back(std::move(t));
        l.left.clear();
        const int64_t blockedAt = BlockedAt(l, nowNs);
        if (FullyBusy(l)) {
          busy = true;
          // Every thread of the loop in a call that has lasted: a helper, whose own moment
          // (now plus kBlocked) is no earlier than nextNs.
          if (blockedAt <= nowNs && !l.stopping) {
            auto it = l.helpers.emplace(l.helpers.end());
            auto slot = l.slots.emplace(l.slots.end());
            ++l.helperCount;
            *it = std::thread([this, &l, it, slot] { Helper(l, it, slot); });
            continue;
          }
        }
        nextNs = std::min(nextNs, blockedAt);
      }
      if (busy) lastSeen = now;
      wk.unlock();
      for (auto& t : left) t.join();
      wk.lock();
      if (watchStop) break;
      if (now - lastSeen >= kQuiet) {
        // Set before the loops are looked at again: a call that fills its loop now (or a
        // helper that leaves) either is seen here or finds the flag and wakes the watcher.
        watcherAsleep = true;
        if (!WatchNeeded()) {
          watchCv.wait(wk, [&] { return watchStop || !watcherAsleep.load(); });
        }
        watcherAsleep = false;
        lastSeen = std::chrono::steady_clock::now();
      } else {
        // Not before a millisecond: a loop whose threads are all blocked already (one
        // stopping) is not looked at in a spin.
        constexpr int64_t kMinWaitNs = 1'000'000;
        auto next = std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(std::max(nextNs, nowNs + kMinWaitNs)));
        watchCv.wait_until(wk, next, [&] { return watchStop || watchRecheck; });
      }
    }
  }
};

IoPool::IoPool(int threads) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < std::max(threads, 1); ++i) {
    auto loop = std::make_unique<Impl::Loop>();
    Impl::Slot* slot = &loop->slots.emplace_back();
    loop->first = std::thread([io = &loop->io, slot] {
      Impl::tSlot = slot;
      io->run();
    });
    impl_->loops.push_back(std::move(loop));
  }
  impl_->watcher = std::thread([impl = impl_.get()] { impl->Watch(); });
}

IoPool::~IoPool() { Stop(); }

void IoPool::Stop() {
  std::call_once(impl_->stopped, [this] {
    {
      std::lock_guard lk(impl_->watchMu);
      impl_->watchStop = true;
      impl_->watchCv.notify_all();
    }
    impl_->watcher.join();
    std::vector<std::thread> threads;
    for (auto& l : impl_->loops) {
      std::lock_guard lk(l->mu);
      l->stopping = true;
      l->work.reset();
      l->io.stop();
      threads.push_back(std::move(l->first));
      for (auto& t : l->helpers) threads.push_back(std::move(t));
      for (auto& t : l->left) threads.push_back(std::move(t));
      l->helpers.clear();
      l->left.clear();
    }
    for (auto& t : threads) t.join();
  });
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
             IoPool::Impl::Loop& loop)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        pool_(pool),
        loop_(loop),
        frames_(shared_->options.maxMessageSize) {}

  // Runs the TLS handshake (for TLS) and the HTTP upgrade.
  void Accept() {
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
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), t = std::move(text)] {
      if (self->closed_) return;
      self->data_.push_back(std::move(t));
      self->DoWrite();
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
  void ReadRequest() {
    beast::error_code ec;
    auto ep = beast::get_lowest_layer(stream_).remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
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
    DoRead();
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

  void DoWrite() {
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
    asio::async_write(stream_, bufs,
                      [self = this->shared_from_this(), data](beast::error_code ec, size_t) {
                        self->writing_ = false;
                        self->payload_.clear();
                        if (self->closed_ && !self->closeAfterControl_) return;
                        if (ec) {
                          LogDebug("writeLoop", "write message error:", ec.message());
                          self->CloseSocket();
                          self->End(End::Error);
                          return;
                        }
                        if (data && !self->closed_ && self->cb_.onWritten) self->cb_.onWritten();
                        if (!data && self->closeAfterControl_ && self->control_.empty()) {
                          self->CloseSocket();
                          return;
                        }
                        self->DoWrite();
                      });
  }

  void End(End why) {
    if (ended_ || !started_) return;
    ended_ = true;
    if (cb_.onEnd) cb_.onEnd(why);
  }

  void CloseSocket() {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(stream_);
    sock.shutdown(StrandSocket::shutdown_both, ec);
    sock.close(ec);
  }

  S stream_;
  std::shared_ptr<const Shared> shared_;
  IoPool::Impl& pool_;
  IoPool::Impl::Loop& loop_;
  std::string remote_;
  beast::flat_buffer httpBuf_;
  std::optional<http::request_parser<http::empty_body>> request_;
  FrameParser frames_;
  std::vector<WsEvent> events_;
  size_t pos_ = 0;
  static constexpr size_t kMaxRead = 64 * 1024;
  std::vector<char> readBuf_ = std::vector<char>(4096);
  Callbacks cb_;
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

struct WsServer::Impl : std::enable_shared_from_this<WsServer::Impl> {
  explicit Impl(IoPool::Impl& pool) : pool(pool), acceptor(asio::make_strand(pool.First())) {}

  IoPool::Impl& pool;
  tcp::acceptor acceptor;
  std::shared_ptr<Shared> shared;
  uint16_t port = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::optional<Error> failure;

  void Finish(std::optional<Error> err) {
    std::lock_guard lk(mu);
    if (!failure && !stopped) failure = std::move(err);
    stopped = true;
    cv.notify_all();
  }

  void DoAccept() {
    auto& loop = pool.Next();
    acceptor.async_accept(asio::make_strand(loop.io), [self = shared_from_this(), &loop](
                                                          beast::error_code ec, StrandSocket sock) {
      if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) {
        self->Finish(std::nullopt);
        return;
      }
      if (ec) {
        // Running out of descriptors passes; anything else ends serving.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::connection_aborted || ec == asio::error::no_memory) {
          auto t = std::make_shared<asio::steady_timer>(self->acceptor.get_executor(),
                                                        std::chrono::milliseconds(50));
          t->async_wait([self, t](beast::error_code) { self->DoAccept(); });
          return;
        }
        self->Finish(Error::Text("accept: " + ec.message()));
        return;
      }
      sock.set_option(tcp::no_delay(true), ec);
      if (self->shared->tls) {
        using Tls = asio::ssl::stream<StrandSocket>;
        std::make_shared<StreamImpl<Tls>>(Tls(std::move(sock), *self->shared->tls), self->shared,
                                          self->pool, loop)
            ->Accept();
      } else {
        std::make_shared<StreamImpl<StrandSocket>>(std::move(sock), self->shared, self->pool, loop)
            ->Accept();
      }
      self->DoAccept();
    });
  }
};

WsServer::WsServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsServer::~WsServer() { Stop(); }

Result<std::unique_ptr<WsServer>> WsServer::Listen(IoPool& pool, ServerOptions options,
                                                   std::vector<Route> routes) {
  auto impl = std::make_shared<Impl>(pool.impl());
  auto shared = std::make_shared<Shared>();
  if (options.tls) {
    MW_TRY_ASSIGN(auto&& ctx, MakeServerTlsContext(*options.tls));
    shared->tls = std::move(ctx);
  }
  beast::error_code ec;
  auto addr = asio::ip::make_address(options.host, ec);
  if (ec) return Fail("listen tcp " + options.host + ": " + ec.message());
  tcp::endpoint ep(addr, options.port);
  std::string where = options.host + ":" + std::to_string(options.port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("listen tcp " + where + ": bind: " + ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  shared->options = std::move(options);
  shared->routes = std::move(routes);
  impl->shared = std::move(shared);
  return std::unique_ptr<WsServer>(new WsServer(std::move(impl)));
}

uint16_t WsServer::Port() const { return impl_->port; }

Status WsServer::Serve() {
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    {
      std::lock_guard lk(impl->mu);
      if (impl->stopped) return;
    }
    impl->DoAccept();
  });
  std::unique_lock lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return impl_->stopped; });
  if (impl_->failure) return Fail(*impl_->failure);
  return {};
}

void WsServer::Stop() {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopped && !impl_->acceptor.is_open()) return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  asio::post(impl_->acceptor.get_executor(), [impl = impl_, done] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    done->set_value();
  });
  // When the pool has already stopped nothing runs the close; the socket goes with Impl.
  fut.wait_for(std::chrono::seconds(2));
  impl_->Finish(std::nullopt);
}

}  // namespace mw::ws
