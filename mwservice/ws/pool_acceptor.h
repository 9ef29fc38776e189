#pragma once
// The listening socket of a server on the I/O pool: it accepts on the pool's first loop,
// closes at once what is not admitted (admission.h), and hands each other socket, bound to a
// strand of the next loop in turn, to the server with its pending slot. Boost comes in with
// it: include it only from a server's .cpp file.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio.hpp>

#include "mwservice/common/error.h"
#include "mwservice/common/io_pool_impl.h"
#include "mwservice/ws/admission.h"
#include "mwservice/ws/websocket.h"

namespace mw::ws {

using common::StrandSocket;

class PoolAcceptor : public std::enable_shared_from_this<PoolAcceptor> {
 public:
  // What to do with an admitted socket (TCP_NODELAY is set), on its loop's strand. The slot
  // is the connection's until its upgrade or first request is done.
  using OnSocket = std::function<void(StrandSocket, IoPool::Impl::Loop&, PendingSlot)>;

  // Binds host:port at once (0: any free port); a failure is a listen failure
  // (IsListenFailure). name: the listener's, in log lines.
  static Result<std::shared_ptr<PoolAcceptor>> Listen(IoPool::Impl& pool, const std::string& host,
                                                      uint16_t port, std::string name,
                                                      OnSocket onSocket) {
    namespace asio = boost::asio;
    auto a =
        std::shared_ptr<PoolAcceptor>(new PoolAcceptor(pool, std::move(name), std::move(onSocket)));
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return Fail(ListenFailure("listen tcp " + host + ": " + ec.message()));
    asio::ip::tcp::endpoint ep(addr, port);
    std::string where = host + ":" + std::to_string(port);
    a->acceptor_.open(ep.protocol(), ec);
    if (!ec) a->acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) a->acceptor_.bind(ep, ec);
    if (!ec) a->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Fail(ListenFailure("listen tcp " + where + ": bind: " + ec.message()));
    a->port_ = a->acceptor_.local_endpoint(ec).port();
    return a;
  }

  uint16_t Port() const { return port_; }

  // Accepts until Stop (no error) or a failure that is not a passing shortage (the error).
  Status Serve() {
    boost::asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      {
        std::lock_guard lk(self->mu_);
        if (self->stopped_) return;
      }
      self->DoAccept();
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopped_; });
    if (failure_) return Fail(*failure_);
    return {};
  }

  // Closes the listening socket; false when the pool no longer runs it (the socket then goes
  // with this object).
  bool Stop() {
    {
      std::lock_guard lk(mu_);
      if (stopped_ && !acceptor_.is_open()) return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto closed = done->get_future();
    boost::asio::post(acceptor_.get_executor(), [self = shared_from_this(), done] {
      boost::system::error_code ec;
      self->acceptor_.close(ec);
      done->set_value();
    });
    const bool ran = closed.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    Finish(std::nullopt);
    return ran;
  }

 private:
  PoolAcceptor(IoPool::Impl& pool, std::string name, OnSocket onSocket)
      : pool_(pool),
        name_(std::move(name)),
        onSocket_(std::move(onSocket)),
        acceptor_(boost::asio::make_strand(pool.First())) {}

  void Finish(std::optional<Error> err) {
    std::lock_guard lk(mu_);
    if (!failure_ && !stopped_) failure_ = std::move(err);
    stopped_ = true;
    cv_.notify_all();
  }

  void DoAccept() {
    namespace asio = boost::asio;
    auto& loop = pool_.Next();
    acceptor_.async_accept(asio::make_strand(loop.io), [self = shared_from_this(), &loop](
                                                           boost::system::error_code ec,
                                                           StrandSocket sock) {
      if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) {
        self->Finish(std::nullopt);
        return;
      }
      if (ec) {
        // Running out of descriptors passes; anything else ends serving.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::connection_aborted || ec == asio::error::no_memory) {
          auto t = std::make_shared<asio::steady_timer>(self->acceptor_.get_executor(),
                                                        std::chrono::milliseconds(50));
          t->async_wait([self, t](boost::system::error_code) { self->DoAccept(); });
          return;
        }
        self->Finish(Error::Text("accept: " + ec.message()));
        return;
      }
      auto slot = Admit(sock.native_handle(), self->name_);
      if (!slot) {
        sock.close(ec);
        self->DoAccept();
        return;
      }
      sock.set_option(asio::ip::tcp::no_delay(true), ec);
      self->onSocket_(std::move(sock), loop, std::move(*slot));
      self->DoAccept();
    });
  }

  IoPool::Impl& pool_;
  const std::string name_;
  const OnSocket onSocket_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::optional<Error> failure_;
};

}  // namespace mw::ws
