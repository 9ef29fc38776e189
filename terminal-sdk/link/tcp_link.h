#pragma once
// The TCP link to the terminal: one IPv4 stream socket; packets out in one piece, one packet
// (and the files it announces) in per receive step.
//
// The receive step holds its own lock while it reads; whoever closes the socket shuts it down
// first (which ends a read in progress) and closes it only once the step has let go.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "terminal-sdk/files/sdk_log.h"

namespace sdk {

// Reads exactly n bytes into buf: false when the peer closed or the read failed.
using ReadExact = std::function<bool(char* buf, size_t n)>;

struct TcpReply {
  int code = 1;                    // 0 a packet came, -1 the step failed, 1 nothing came
  std::string text;                // in the callers' code page
  std::vector<std::string> files;  // paths the announced files were written to
  bool broken = false;  // a length past the bounds: the stream cannot be followed further
};

// Reads one packet from read: the header whole, a payload of at most kMaxPeerFileSize bytes,
// then the files its "filename" list announces, each written to folder under its name when
// that is a plain file name (else read and dropped, with a log line).
TcpReply ReadTcpPacket(const ReadExact& read, const std::string& folder, SdkLog& log);

class TcpLink {
 public:
  TcpLink() = default;
  ~TcpLink();
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // Connects to ip:port (IPv4 text), closing a socket that is open; 0 or -1.
  int Connect(const std::string& ip, uint16_t port, std::chrono::milliseconds timeout);
  // Shuts the socket down and closes it; -1 when none is open, else 0.
  int Disconnect();
  // Sends all of data; 0, or -1.
  int Send(std::string_view data);
  // Waits up to `wait` for a packet and reads it.
  TcpReply Receive(const std::string& folder, SdkLog& log, std::chrono::milliseconds wait);
  // Ends a read in progress for good (the library unloads).
  void Shutdown();

  bool IsOpen() const { return fd_ >= 0; }

 private:
  void CloseLocked();

  std::atomic<int> fd_{-1};
  std::mutex recvMu_;
  bool peerClosed_ = false;  // under recvMu_
};

}  // namespace sdk
