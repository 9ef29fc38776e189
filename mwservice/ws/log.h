#pragma once
// Log lines of the websocket services: "websocket", a tag and values. The info logger
// carries every frame and reply, so it masks the secret members of every text value and
// shows at most its first 4 KiB.

#include "mwservice/common/log.h"

namespace mw::ws {

template <class... Ts>
struct LogInfo {
  explicit LogInfo(std::string_view tag, const Ts&... v,
                   std::source_location loc = std::source_location::current()) {
    log::Output(loc, log::Sprintln("websocket", tag,
                                   log::Sprint(log::MaskValue(v, log::kLogTextLimit)...)));
  }
};
template <class... Ts>
LogInfo(std::string_view, const Ts&...) -> LogInfo<Ts...>;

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
