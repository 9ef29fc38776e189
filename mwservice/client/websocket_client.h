#pragma once
// The service's own websocket client, for its self-test against its mw listener: a
// connection with a read loop (WebSocketClient) and the request/reply layer of the frame
// protocol on top (WebSocketClientHelper). Plain ws:// on loopback only.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::client {

using namespace std::chrono_literals;

class WebSocketClient {
 public:
  explicit WebSocketClient(std::string url, bool debug = false,
                           std::chrono::milliseconds dialTimeout = 5s);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  Status Connect();
  // Sends one text message; one writer at a time.
  Status Write(std::string_view bytes);
  // Makes the handler the receiver of every message and starts the read loop.
  void OnMessage(std::function<void(std::string)> handler);
  // Called once when reading ends (the connection went or Close was called).
  void OnEnd(std::function<void()> handler);
  // Closes the connection without a closing handshake and waits for the read loop.
  Status Close();

  const std::string& Url() const { return url_; }

 private:
  void MessageReadLoop();
  void SendControl(uint8_t opcode, std::string_view payload);

  std::string url_;
  bool debug_;
  std::chrono::milliseconds dialTimeout_;
  std::shared_mutex lock_;  // guards the fields below
  int fd_ = -1;
  bool closed_ = false;
  bool readMessageLoopRunning_ = false;
  std::function<void(std::string)> readMessageHandler_;
  std::function<void()> endHandler_;
  std::thread loop_;
  std::mutex writeMu_;
  std::string pending_;  // bytes read behind the upgrade answer
};

// One received reply frame: its second field and its third (or empty).
struct ResponseMessage {
  std::string Name;
  std::string Response;
};

struct WelcomeMessage {
  std::string name;
  int64_t time = 0;
  MW_JSON(WelcomeMessage, MW_F(name), MW_F(time))
};

class WebSocketClientHelper {
 public:
  // Connected and welcomed; replies are waited for at most replyTimeout.
  static Result<std::unique_ptr<WebSocketClientHelper>> New(
      const std::string& url, bool debug = false, std::chrono::milliseconds replyTimeout = 5s);
  ~WebSocketClientHelper();

  Status Welcome();
  // "1|method|<request JSON>"; the reply's third field is decoded into reply.
  template <class Req, class Rep>
  Status Send(const std::string& method, const Req* request, Rep& reply) {
    std::optional<std::string> text;
    if (request) {
      MW_TRY_ASSIGN(auto&& j, json::Marshal(*request));
      text = std::move(j);
    }
    MW_TRY_ASSIGN(auto&& r, SendText(method, text));
    return json::Unmarshal(r, reply);
  }
  Status ReConnect();
  Status Close();

 private:
  WebSocketClientHelper(std::string url, bool debug, std::chrono::milliseconds replyTimeout)
      : url_(std::move(url)), debug_(debug), replyTimeout_(replyTimeout) {}
  Status Init();
  void OnFrame(std::string frame);
  Result<ResponseMessage> NextReply();
  Result<std::string> SendText(const std::string& method, const std::optional<std::string>& req);

  std::string url_;
  bool debug_;
  std::chrono::milliseconds replyTimeout_;
  std::unique_ptr<WebSocketClient> client_;
  // The replies in order of arrival; the connection's end wakes the waiting request.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ResponseMessage> replies_;
  bool ended_ = false;
  bool closed_ = false;
};

}  // namespace mw::client
