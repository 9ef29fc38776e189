#pragma once
// A blocking websocket client for tests (ws:// and wss:// on loopback). Every read has a
// time limit, so a test that waits for something that never comes fails instead of hanging.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/ws/rfc6455.h"

namespace mw::testing::wsclient {

using namespace std::chrono_literals;

struct ClientOptions {
  std::string host = "127.0.0.1";
  std::string path = "/";
  std::string origin;                          // sent when not empty
  bool tls = false;                            // the server's certificate is not checked
  std::map<std::string, std::string> headers;  // replace or add upgrade headers
  // Waits for the server by polling without sleeping: a benchmark's client then measures no
  // wake-up of its own core.
  bool spin = false;
};

struct Frame {
  ws::Opcode opcode = ws::Opcode::Text;
  bool fin = true;
  std::string payload;
  uint16_t CloseCode() const {
    return payload.size() >= 2
               ? static_cast<uint16_t>((uint8_t(payload[0]) << 8) | uint8_t(payload[1]))
               : 0;
  }
};

class WsClient {
 public:
  // Connects and upgrades; fails with the HTTP status line when the server refuses.
  static Result<std::unique_ptr<WsClient>> Connect(uint16_t port, ClientOptions options = {});
  ~WsClient();

  Status SendText(std::string_view text);
  Status SendBinary(std::string_view data);
  Status SendFrame(ws::Opcode op, std::string_view payload, bool fin = true);
  Status SendClose(uint16_t code, std::string_view reason = {});
  Status SendRaw(std::string_view bytes);

  // The next frame of any kind.
  Result<Frame> ReadFrame(std::chrono::milliseconds timeout = 5s);
  // The next data message (fragments joined), answering nothing and skipping pongs.
  Result<std::string> ReadText(std::chrono::milliseconds timeout = 5s);
  // Sends one text frame and reads the next message.
  Result<std::string> Call(std::string_view frame, std::chrono::milliseconds timeout = 5s);
  // True once the server has closed the TCP connection within the time.
  bool WaitClosed(std::chrono::milliseconds timeout = 5s);

  const std::string& UpgradeResponse() const { return response_; }

 private:
  WsClient() = default;
  Status WriteAll(std::string_view bytes);
  // Reads at least one byte into buf_; an error on time-out or end of stream.
  Status Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  bool spin_ = false;
  void* ssl_ = nullptr;
  void* ctx_ = nullptr;
  std::string buf_;
  std::string response_;
  bool eof_ = false;
};

// Sends raw bytes to a port and returns everything the server answers until it closes
// (or the time runs out): for requests that are not upgrades.
Result<std::string> RawHttp(uint16_t port, std::string_view request,
                            std::chrono::milliseconds timeout = 5s);

// Sends one request and reads the head of its answer, leaving the connection open: for an
// idle connection of a test. The answer must have no body (a 204, say). The descriptor is the
// caller's to close.
struct KeptHttp {
  int fd = -1;
  std::string head;  // up to and with the blank line
};
Result<KeptHttp> HttpKeptOpen(uint16_t port, std::string_view request,
                              std::chrono::milliseconds timeout = 5s);

// A self-signed certificate and key for 127.0.0.1 in two PEM files under the folder.
Status MakeTestCertificate(const std::string& certFile, const std::string& keyFile);

}  // namespace mw::testing::wsclient
