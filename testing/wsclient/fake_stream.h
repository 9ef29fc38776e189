#pragma once
// A websocket stream without a network, for tests of what lies above the socket: it
// records what is sent, and the test plays the page's side through the callbacks.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mwservice/ws/websocket.h"

namespace mw::testing::wsclient {

class FakeStream : public ws::WsStream {
 public:
  // With writeCompletes false, nothing sent is ever written (a page that stops reading).
  explicit FakeStream(bool writeCompletes = true) : writeCompletes_(writeCompletes) {}

  void Start(Callbacks cb) override {
    std::lock_guard lk(mu_);
    cb_ = std::move(cb);
  }
  void Send(std::string text) override {
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      sent_.push_back(std::move(text));
    }
    if (writeCompletes_ && cb_.onWritten) cb_.onWritten();
  }
  void ResumeRead() override { ++resumes_; }
  void Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  void After(std::chrono::milliseconds, std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    timers_.push_back(std::move(fn));
  }
  std::string RemoteAddress() const override { return "fake"; }
  void Run(std::function<void()> job) override { job(); }

  // The page's side.
  bool Deliver(std::string message) { return cb_.onMessage(std::move(message), false); }
  std::string PeerClose(uint16_t code) {
    std::string answer = cb_.onPeerClose(code);
    cb_.onEnd(answer.empty() ? End::PeerClose : End::PeerCloseDelayed);
    return answer;
  }
  void FireTimers() {
    std::vector<std::function<void()>> t;
    {
      std::lock_guard lk(mu_);
      t.swap(timers_);
    }
    for (auto& f : t) f();
  }

  std::vector<std::string> Sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  bool Closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  int Resumes() const { return resumes_.load(); }

 private:
  bool writeCompletes_;
  std::mutex mu_;
  Callbacks cb_;
  std::vector<std::string> sent_;
  std::vector<std::function<void()>> timers_;
  bool closed_ = false;
  std::atomic<int> resumes_{0};
};

}  // namespace mw::testing::wsclient
