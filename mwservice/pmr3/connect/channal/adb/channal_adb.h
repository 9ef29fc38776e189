#pragma once
// The channel over a TCP port that adb forwards to the terminal. Every exchange opens a
// connection of its own; the streaming use (the screen share) keeps one stored connection
// from Open to Close, written by one task while another reads it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mwservice/pmr3/connect/channal/channal.h"

namespace mw::pmr3::connect::channal::adb {

inline constexpr const char* kErrHeader = "接收回应消息头错误";
inline constexpr const char* kErrNoConnection = "连接不存在";
inline constexpr const char* kErrConnectionGone = "连接已断开";

// One TCP connection to 127.0.0.1. Shutdown wakes a read or write blocked on it from another
// thread; the descriptor closes with the last owner.
class TcpConnection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  static Result<std::shared_ptr<TcpConnection>> Dial(int port);
  // Some bytes, at most buf.size(); 0 at the end of the stream.
  Result<size_t> Read(std::span<uint8_t> buf);
  // All of data.
  Status Write(std::span<const uint8_t> data);
  Status SetReadBuffer(int bytes);
  // A read or a write that moves no byte for this long fails with kErrIdle (0: no limit).
  Status SetIdleLimit(std::chrono::milliseconds limit);
  void Shutdown();
  int Fd() const { return fd_; }

 private:
  int fd_;
};

class ChannalAdb : public channal::Channal {
 public:
  using OnAdbReStart = std::function<Status()>;
  using OnAdbConnectionOpen = std::function<Status(TcpConnection&)>;
  using OnAdbBeforeConnection = std::function<Status()>;

  std::string Url;  // "127.0.0.1:<LocalPort>"
  int32_t LocalPort = 0;
  int32_t RemotePort = 0;
  int32_t MaxOpenRetryTime = 0;  // without a ChannalParam: 0 is 10, -1 for ever
  bool DisableReStartAdb = false;
  OnAdbReStart AdbReStartCallBack;
  OnAdbConnectionOpen AdbConnectionOpen;
  OnAdbBeforeConnection AdbBeforeConnection;
  // The pauses between dials and after a restart; tests shorten them.
  std::chrono::milliseconds RetryPause{1000};
  std::chrono::milliseconds RestartPause{5000};
  // An exchange ends when the terminal moves no byte for this long (0: no limit), and when
  // the page whose call it serves goes.
  std::chrono::milliseconds IdleLimit = channal::kDefaultIdleLimit;

  Status Close() override;
  Status Open(const channal::ChannalParam* param) override;
  Status ReadMessage(channal::ResponseMessage& resp) override;
  Status SendWithParam(channal::RequestMessage& req, channal::ResponseMessage* resp,
                       const channal::ChannalParam* param) override;
  Status WriteMessage(channal::RequestMessage& req) override;
  Result<std::shared_ptr<channal::Stream>> OpenStream(const channal::ChannalParam* param) override;

  // The frame's steps on a given connection (an exchange's own, or the stored one).
  static Status WriteContent(TcpConnection& conn, channal::RequestMessage& req);
  static Status WriteOn(TcpConnection& conn, channal::RequestMessage& req,
                        const std::string& content);
  static Status ReadOn(TcpConnection& conn, channal::ResponseMessage& resp);

 private:
  Result<std::shared_ptr<TcpConnection>> Connect(const channal::ChannalParam* param);
  std::shared_ptr<TcpConnection> Stored();

  std::mutex lock_;  // held through an opening, pauses included; guards connection_
  std::shared_ptr<TcpConnection> connection_;
};

}  // namespace mw::pmr3::connect::channal::adb
