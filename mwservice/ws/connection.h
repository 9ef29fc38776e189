#pragma once
// One accepted websocket connection of any service. The network side (the stream's strand)
// fills the inbound queue and drains the outbound queue; the service loop takes the frames
// as jobs on the socket's I/O thread, a method that reads the page's answers waits on the
// inbound queue, and event broadcasts only ever try the outbound one. The close signal is
// set once and wakes every waiting party.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "mwservice/common/cancel_signal.h"
#include "mwservice/common/error.h"
#include "mwservice/ws/websocket.h"

namespace mw::ws {

inline constexpr const char* kConnectionClosed = "connection is closed";

// The text a page of the older services gets in place of the close frame's answer.
inline constexpr std::string_view kDelayCloseText = "1|{\"msg\":\"消息错误\",\"ret\":-1}\n";

struct ConnectionOptions {
  size_t inCapacity = 1000;
  size_t outCapacity = 1000;
  // A connection whose outbound queue stays full this long (the page reads nothing) is
  // closed, so that it cannot hold up its service loop for ever.
  std::chrono::milliseconds outFullLimit{std::chrono::seconds(30)};
  // The delayed close in force from the first byte read, so that a page that closes at
  // once is not answered before the service loop has set it.
  int32_t delayConnectionClose = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Starts reading and writing. The error is always empty.
  static Result<std::shared_ptr<Connection>> InitConnection(std::shared_ptr<WsStream> ws,
                                                            ConnectionOptions options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Ends the connection: closes the socket and sets the close signal (once).
  void Close();
  // The next inbound frame; "connection is closed" once the signal is set.
  Result<std::string> ReadMessage();
  // Seconds to keep the socket after the page's close frame; 0 closes at once.
  void SetDelayConnectionClose(int32_t seconds);
  // Queues one frame; "connection is closed" once the signal is set (the frame is dropped).
  // hold, when given, is kept until the frame is written (or the connection closes): what
  // the frame's memory counts against.
  Status WriteMessage(std::string frame, std::shared_ptr<void> hold = nullptr);
  // Queues the frame only when there is room at once; false when full or closed.
  bool TryWriteMessage(std::string& frame);

  // The frames taken by jobs in place of a thread that waits in ReadMessage. From the call
  // on, ready is called (from any thread, without the connection's lock) whenever a frame or
  // the close signal arrives while no job runs; the caller runs the first job itself. A job
  // takes frames until TakeMessage answers Idle, which ends it, or Closed.
  enum class Take : uint8_t { Frame, Idle, Closed };
  void StartJobs(std::function<void()> ready);
  Take TakeMessage(std::string& frame);
  // Drops the ready handler (and what it holds); called by the job that saw Closed.
  void StopJobs();
  // Runs a job of the connection on its stream's I/O thread (WsStream::Run).
  void Run(std::function<void()> job) { ws_->Run(std::move(job)); }

  // The wait of a method that reads the page's answers: returns a frame, the close signal,
  // Woken once Wake has been called more often than wakeSeen counts, or TimedOut once the
  // deadline has passed.
  struct Inbound {
    enum Kind : uint8_t { Frame, Closed, Woken, TimedOut } kind = Closed;
    std::string frame;
  };
  Inbound WaitInbound(uint64_t wakeSeen);
  Inbound WaitInbound(uint64_t wakeSeen, std::chrono::steady_clock::time_point deadline);
  void Wake();
  uint64_t WakeCount() const;

  bool IsClosed() const;
  // Set once when the connection closes: the calls of this page run under it.
  std::shared_ptr<common::CancelSignal> EndSignal() const { return ended_; }
  int32_t Version() const { return version_.load(); }
  void SetVersion(int32_t v) { version_.store(v); }
  int32_t DelayConnectionClose() const { return delay_.load(); }
  std::string RemoteAddress() const { return ws_->RemoteAddress(); }

 private:
  Connection(std::shared_ptr<WsStream> ws, ConnectionOptions options);
  void Start();
  bool OnMessage(std::string&& message);
  std::string OnPeerClose();
  void OnWritten();
  void OnEnd(WsStream::End why);
  // Under mu_: frames the stream handed over while the queue was full, moved in as room frees.
  void RefillLocked(std::unique_lock<std::mutex>& lk);
  // Under mu_, which it releases when it calls the ready handler.
  void NotifyReadyLocked(std::unique_lock<std::mutex>& lk);

  // Hands the frame to the stream, its hold beside it.
  void Send(std::string frame, std::shared_ptr<void> hold);
  // Counts the frame in and hands it over as Send does, when the queue is open and has room;
  // false (frame and hold untouched) when not.
  bool SendIfRoom(std::string& frame, std::shared_ptr<void>& hold);

  std::shared_ptr<WsStream> ws_;
  ConnectionOptions options_;
  mutable std::mutex mu_;
  std::condition_variable inCv_;
  std::condition_variable outCv_;
  std::deque<std::string> inChan_;
  std::deque<std::string> held_;  // past capacity; reading is paused while any is held
  size_t outPending_ = 0;         // given to the stream, not yet written
  // The holds of the frames given to the stream, in their order. Most frames have none: a
  // hold is kept with the number of frames without one in front of it, so those cost a count.
  class Holds {
   public:
    void Push(std::shared_ptr<void> hold) {
      if (!hold) {
        ++bare_;
        return;
      }
      queue_.emplace_back(bare_, std::move(hold));
      bare_ = 0;
    }
    // The hold of the first frame (none for a frame without one, or for no frame).
    std::shared_ptr<void> Pop() {
      if (queue_.empty()) {
        if (bare_ > 0) --bare_;
        return nullptr;
      }
      auto& [before, hold] = queue_.front();
      if (before > 0) {
        --before;
        return nullptr;
      }
      std::shared_ptr<void> out = std::move(hold);
      queue_.pop_front();
      return out;
    }
    void Clear() {
      queue_.clear();
      bare_ = 0;
    }

   private:
    std::deque<std::pair<size_t, std::shared_ptr<void>>> queue_;
    size_t bare_ = 0;  // frames without a hold after the last one with
  };
  Holds holds_;        // under mu_
  std::mutex sendMu_;  // taken before mu_: one frame at a time to the stream, with its hold
  // Under mu_: when the outbound queue last filled up; read only while it is full.
  std::chrono::steady_clock::time_point lastWritten_;
  bool isClosed_ = false;
  uint64_t wakes_ = 0;
  // Shared, so that a caller holds it while it runs even when StopJobs drops it meanwhile.
  std::shared_ptr<const std::function<void()>> ready_;
  bool jobRunning_ = false;
  std::atomic<int32_t> delay_{0};
  std::atomic<int32_t> version_{0};
  const std::shared_ptr<common::CancelSignal> ended_ = std::make_shared<common::CancelSignal>();
};

}  // namespace mw::ws
