#pragma once
// A bare echo server on the service's websocket layer: every message goes straight back from
// the I/O thread. The floor that a call through a service is measured against, on the paths of
// the service's method sets.

#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mwservice/ws/websocket.h"

namespace mw::bench {

class BareEcho {
 public:
  explicit BareEcho(ws::IoPool& pool) {
    std::vector<ws::Route> routes;
    for (const char* path : {"/middleware", "/pmr3", "/test"})
      routes.push_back({path, [this](std::shared_ptr<ws::WsStream> s) { Open(s); }});
    auto s = ws::WsServer::Listen(pool, {}, std::move(routes));
    if (!s) return;
    server_ = std::move(*s);
    serve_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~BareEcho() {
    if (!server_) return;
    server_->Stop();
    serve_.join();
    std::lock_guard lk(mu_);
    for (auto& s : streams_) s->Close();
  }
  // 0 when the server did not start.
  uint16_t Port() const { return server_ ? server_->Port() : 0; }

 private:
  void Open(const std::shared_ptr<ws::WsStream>& s) {
    std::weak_ptr<ws::WsStream> weak = s;
    ws::WsStream::Callbacks cb;
    cb.onMessage = [weak](std::string&& m, bool) {
      if (auto st = weak.lock()) st->Send(std::move(m));
      return true;
    };
    cb.onPeerClose = [](uint16_t) { return std::string(); };
    cb.onWritten = [] {};
    cb.onEnd = [](ws::WsStream::End) {};
    s->Start(std::move(cb));
    std::lock_guard lk(mu_);
    streams_.push_back(s);
  }

  std::unique_ptr<ws::WsServer> server_;
  std::thread serve_;
  std::mutex mu_;
  std::list<std::shared_ptr<ws::WsStream>> streams_;
};

}  // namespace mw::bench
