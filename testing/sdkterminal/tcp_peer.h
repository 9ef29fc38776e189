#pragma once
// The stand-in terminal on TCP: a loopback listener on a port of its own (127.0.0.1, port 0)
// that takes one connection at a time, keeps what it receives, answers scripted orders and
// sends what a test gives it, whole, split at a point, or cut off by closing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace mw::testing::sdkterminal {

class TcpPeer {
 public:
  TcpPeer();
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  uint16_t Port() const { return port_; }

  // When a whole packet whose text holds "order":N arrives, these bytes go back.
  void Script(int order, const std::string& bytes);
  // Waits for a connection; false when none came in time.
  bool WaitConnected(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Sends bytes; with split, the first `split` bytes, a pause, then the rest.
  bool Send(const std::string& bytes, size_t split = 0,
            std::chrono::milliseconds pause = std::chrono::milliseconds(50));
  // Closes the connection (a reply cut off when sent before).
  void CloseClient();
  // What came so far, once at least n bytes have (or the limit passed).
  std::string Received(size_t n = 0, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Connections accepted so far.
  int Accepted() const { return accepted_; }

 private:
  void Serve();
  void Answer();

  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int client_ = -1;
  std::string received_;
  size_t answered_ = 0;  // bytes of received_ already looked at for orders
  std::map<int, std::string> scripts_;
  std::thread thread_;
};

// The text (UTF-16 big-endian in the packet) of a TCP packet, as UTF-8, and its length field.
std::string PacketText(const std::string& packet);

}  // namespace mw::testing::sdkterminal
