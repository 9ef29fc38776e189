#pragma once
// A web page of the mw service for tests: it calls methods and sorts what comes back into
// the reply, the event frames ("2|...") and the progress frames ("3|..."), which it answers.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "testing/wsclient/ws_client.h"

namespace mw::testing::wsclient {

struct EventFrame {
  std::string name;
  std::string data;  // the JSON object, empty for an event without data
};

class MwPage {
 public:
  explicit MwPage(std::unique_ptr<WsClient> client) : client_(std::move(client)) {}

  // Sends "1|name|param" and returns the reply's JSON text; events and progress frames
  // that arrive before it are kept or answered.
  Result<std::string> Call(std::string_view name, std::string_view param = {},
                           std::chrono::milliseconds timeout = 10s);
  // The next event frame, from those kept or those still to come.
  Result<EventFrame> NextEvent(std::chrono::milliseconds timeout = 5s);
  // True when no event arrives within the time.
  bool NoEventWithin(std::chrono::milliseconds timeout);
  // The answer body to each progress frame's data; by default "{}" (go on).
  void OnProgress(std::function<std::string(std::string_view data)> answer) {
    progress_ = std::move(answer);
  }
  const std::vector<std::string>& ProgressSeen() const { return progressSeen_; }
  WsClient& Client() { return *client_; }

 private:
  // Reads one message and files it; a reply of the method is returned, else empty.
  Result<std::optional<std::string>> ReadOne(std::string_view method,
                                             std::chrono::milliseconds timeout);

  std::unique_ptr<WsClient> client_;
  std::deque<EventFrame> events_;
  std::vector<std::string> progressSeen_;
  std::function<std::string(std::string_view)> progress_;
};

}  // namespace mw::testing::wsclient
