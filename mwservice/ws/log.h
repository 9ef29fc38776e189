#pragma once
// Log lines of the websocket services: "websocket", a tag and values. The info logger
// carries every frame and reply, so it masks the secret members of every text value and
// shows at most its first 4 KiB.

#include <algorithm>
#include <string>

#include "mwservice/common/log.h"

namespace mw::ws {

template <class... Ts>
struct LogInfo {
  explicit LogInfo(std::string_view tag, const Ts&... v,
                   std::source_location loc = std::source_location::current()) {
    std::string line;
    line.reserve(16 + tag.size() + (TextSize(v) + ... + 0));
    line += "websocket ";
    line += tag;
    line.push_back(' ');
    log::AppendSprintMasked(line, log::kLogTextLimit, v...);
    log::Output(loc, line);
  }

 private:
  template <class T>
  static size_t TextSize(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, char>) {
      return std::min(std::string_view(v).size(), log::kLogTextLimit + 32);
    } else {
      return 24;
    }
  }
};
template <class... Ts>
LogInfo(std::string_view, const Ts&...) -> LogInfo<Ts...>;

// "websocket <service> <what> <text>": the line of a frame or reply of a service loop. It is
// made from the text at once, so that the text may be handed on before the line is written.
class FrameLine {
 public:
  FrameLine(std::string_view service, std::string_view what, std::string_view text) {
    line_.reserve(16 + service.size() + what.size() +
                  std::min(text.size(), log::kLogTextLimit + 32));
    line_ += "websocket ";
    line_ += service;
    line_.push_back(' ');
    line_ += what;
    line_.push_back(' ');
    log::AppendMaskCut(line_, text, log::kLogTextLimit);
  }
  void Write(std::source_location loc = std::source_location::current()) const {
    log::Output(loc, line_);
  }

 private:
  std::string line_;
};

// Connection and dispatch traces; they hold no request content.
template <class... Ts>
struct LogDebug {
  explicit LogDebug(std::string_view tag, const Ts&... v,
                    std::source_location loc = std::source_location::current()) {
    if (!log::DebugEnabled()) return;
    log::Output(loc, log::Sprintln("websocket", tag, log::Sprint(v...)));
  }
};
template <class... Ts>
LogDebug(std::string_view, const Ts&...) -> LogDebug<Ts...>;

// "websocket", "[ERROR]", the failed step, the error.
struct LogError {
  LogError(std::string_view step, const Error& err,
           std::source_location loc = std::source_location::current()) {
    log::Output(loc, log::Sprintln("websocket", "[ERROR]", step, err.message));
  }
};

}  // namespace mw::ws
