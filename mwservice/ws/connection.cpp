#include "mwservice/ws/connection.h"

#include "mwservice/ws/log.h"

namespace mw::ws {

Connection::Connection(std::shared_ptr<WsStream> ws, ConnectionOptions options)
    : ws_(std::move(ws)), options_(options), delay_(options.delayConnectionClose) {}

Connection::~Connection() { ws_->Close(); }

Result<std::shared_ptr<Connection>> Connection::InitConnection(std::shared_ptr<WsStream> ws,
                                                               ConnectionOptions options) {
  std::shared_ptr<Connection> c(new Connection(std::move(ws), options));
  c->Start();
  return c;
}

void Connection::Start() {
  std::weak_ptr<Connection> weak = weak_from_this();
  WsStream::Callbacks cb;
  cb.onMessage = [weak](std::string&& m, bool) {
    auto c = weak.lock();
    return c ? c->OnMessage(std::move(m)) : true;
  };
  cb.onPeerClose = [weak](uint16_t) {
    auto c = weak.lock();
    return c ? c->OnPeerClose() : std::string();
  };
  cb.onWritten = [weak] {
    if (auto c = weak.lock()) c->OnWritten();
  };
  cb.onEnd = [weak](WsStream::End why) {
    if (auto c = weak.lock()) c->OnEnd(why);
  };
  ws_->Start(std::move(cb));
}

void Connection::Close() {
  LogDebug("Connection::Close", "connection is closed");
  ws_->Close();
  {
    std::unique_lock lk(mu_);
    if (isClosed_) return;
    isClosed_ = true;
    held_.clear();
    holds_.Clear();
    inCv_.notify_all();
    outCv_.notify_all();
    NotifyReadyLocked(lk);
  }
  // A dialog still open for a call of this page ends with it.
  ended_->Cancel();
}

void Connection::NotifyReadyLocked(std::unique_lock<std::mutex>& lk) {
  if (jobRunning_ || !ready_) return;
  jobRunning_ = true;
  auto ready = ready_;
  lk.unlock();
  (*ready)();
}

void Connection::StartJobs(std::function<void()> ready) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(ready));
  std::lock_guard lk(mu_);
  ready_ = std::move(shared);
  jobRunning_ = true;
}

void Connection::StopJobs() {
  std::shared_ptr<const std::function<void()>> drop;
  std::lock_guard lk(mu_);
  drop.swap(ready_);
}

Connection::Take Connection::TakeMessage(std::string& frame) {
  std::unique_lock lk(mu_);
  if (!inChan_.empty()) {
    frame = std::move(inChan_.front());
    inChan_.pop_front();
    RefillLocked(lk);
    return Take::Frame;
  }
  if (isClosed_) return Take::Closed;
  jobRunning_ = false;
  return Take::Idle;
}

bool Connection::IsClosed() const {
  std::lock_guard lk(mu_);
  return isClosed_;
}

bool Connection::OnMessage(std::string&& message) {
  std::unique_lock lk(mu_);
  if (isClosed_) return true;  // dropped; reading ends with the socket
  if (inChan_.size() < options_.inCapacity) {
    inChan_.push_back(std::move(message));
    inCv_.notify_one();
    NotifyReadyLocked(lk);
    return true;
  }
  held_.push_back(std::move(message));
  return false;
}

void Connection::RefillLocked(std::unique_lock<std::mutex>& lk) {
  if (held_.empty()) return;
  while (!held_.empty() && inChan_.size() < options_.inCapacity) {
    inChan_.push_back(std::move(held_.front()));
    held_.pop_front();
  }
  if (held_.empty()) {
    lk.unlock();
    ws_->ResumeRead();
    lk.lock();
  }
}

Result<std::string> Connection::ReadMessage() {
  std::unique_lock lk(mu_);
  inCv_.wait(lk, [&] { return !inChan_.empty() || isClosed_; });
  if (inChan_.empty()) return Fail(kConnectionClosed);
  std::string f = std::move(inChan_.front());
  inChan_.pop_front();
  RefillLocked(lk);
  return f;
}

Connection::Inbound Connection::WaitInbound(uint64_t wakeSeen) {
  return WaitInbound(wakeSeen, std::chrono::steady_clock::time_point::max());
}

Connection::Inbound Connection::WaitInbound(uint64_t wakeSeen,
                                            std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mu_);
  auto ready = [&] { return !inChan_.empty() || isClosed_ || wakes_ > wakeSeen; };
  bool got = deadline == std::chrono::steady_clock::time_point::max()
                 ? (inCv_.wait(lk, ready), true)
                 : inCv_.wait_until(lk, deadline, ready);
  Inbound r;
  if (!got) {
    r.kind = Inbound::TimedOut;
  } else if (!inChan_.empty()) {
    r.kind = Inbound::Frame;
    r.frame = std::move(inChan_.front());
    inChan_.pop_front();
    RefillLocked(lk);
  } else {
    r.kind = isClosed_ ? Inbound::Closed : Inbound::Woken;
  }
  return r;
}

void Connection::Wake() {
  std::lock_guard lk(mu_);
  ++wakes_;
  inCv_.notify_all();
}

uint64_t Connection::WakeCount() const {
  std::lock_guard lk(mu_);
  return wakes_;
}

void Connection::SetDelayConnectionClose(int32_t seconds) { delay_.store(seconds); }

bool Connection::TryWriteMessage(std::string& frame) {
  std::shared_ptr<void> none;
  return SendIfRoom(frame, none);
}

bool Connection::SendIfRoom(std::string& frame, std::shared_ptr<void>& hold) {
  // sendMu_ is never held while a writer waits for room, so this does not wait behind one.
  std::lock_guard send(sendMu_);
  std::unique_lock lk(mu_);
  if (isClosed_ || outPending_ >= options_.outCapacity) return false;
  if (++outPending_ == options_.outCapacity) lastWritten_ = std::chrono::steady_clock::now();
  holds_.Push(std::move(hold));
  // Not under mu_, as in Send.
  lk.unlock();
  ws_->Send(std::move(frame));
  return true;
}

void Connection::Send(std::string frame, std::shared_ptr<void> hold) {
  // The stream takes the frames in the order of holds_. Not under mu_: a stream may tell of
  // a frame written before Send returns.
  std::lock_guard send(sendMu_);
  {
    std::lock_guard lk(mu_);
    holds_.Push(std::move(hold));
  }
  ws_->Send(std::move(frame));
}

Status Connection::WriteMessage(std::string frame, std::shared_ptr<void> hold) {
  // With room, in one pass; a closed or full queue takes the path below, which looks again.
  if (SendIfRoom(frame, hold)) return {};
  std::unique_lock lk(mu_);
  for (;;) {
    if (isClosed_) return Fail(kConnectionClosed);
    if (outPending_ < options_.outCapacity) break;
    auto deadline = lastWritten_ + options_.outFullLimit;
    if (outCv_.wait_until(lk, deadline) == std::cv_status::timeout && !isClosed_ &&
        outPending_ >= options_.outCapacity &&
        std::chrono::steady_clock::now() >= lastWritten_ + options_.outFullLimit) {
      lk.unlock();
      LogInfo("WriteMessage", "outbound queue full, close ", RemoteAddress());
      Close();
      return Fail(kConnectionClosed);
    }
  }
  // The time limit of a full queue runs from the moment it filled up or last moved.
  if (++outPending_ == options_.outCapacity) lastWritten_ = std::chrono::steady_clock::now();
  lk.unlock();
  Send(std::move(frame), std::move(hold));
  return {};
}

void Connection::OnWritten() {
  std::shared_ptr<void> written;  // let go outside the lock
  std::lock_guard lk(mu_);
  written = holds_.Pop();
  if (outPending_ > 0) --outPending_;
  // No clock: lastWritten_ is read only while the queue is full, and the write that fills
  // it (after this one made room) sets it.
  outCv_.notify_one();
}

std::string Connection::OnPeerClose() {
  return delay_.load() > 0 ? std::string(kDelayCloseText) : std::string();
}

void Connection::OnEnd(WsStream::End why) {
  switch (why) {
    case WsStream::End::PeerCloseDelayed: {
      int32_t d = delay_.load();
      LogDebug("readLoop", "delay websocket connection close after ", d);
      std::weak_ptr<Connection> weak = weak_from_this();
      ws_->After(std::chrono::seconds(d), [weak] {
        if (auto c = weak.lock()) {
          c->Close();
          LogDebug("readLoop", "delay websocket connection do close");
        }
      });
      return;
    }
    case WsStream::End::PeerClose:
      LogDebug("readLoop", "websocket connection close now");
      break;
    case WsStream::End::Error:
      LogDebug("readLoop", "websocket connection close now 2");
      break;
    case WsStream::End::Closed:
      break;
  }
  Close();
}

}  // namespace mw::ws
