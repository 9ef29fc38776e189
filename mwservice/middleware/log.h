#pragma once
// Log lines of the key middleware: "middleware", a tag and values. Debug lines mask every
// text value as frames are masked, so no PIN reaches the log.

#include "mwservice/common/log.h"

namespace mw::middleware {

template <class... Ts>
struct logInfo {
  explicit logInfo(std::string_view tag, const Ts&... v,
                   std::source_location loc = std::source_location::current()) {
    log::Output(loc, log::Sprintln("middleware", tag, log::Sprint(v...)));
  }
};
template <class... Ts>
logInfo(std::string_view, const Ts&...) -> logInfo<Ts...>;

template <class... Ts>
struct logDebug {
  explicit logDebug(std::string_view tag, const Ts&... v,
                    std::source_location loc = std::source_location::current()) {
    if (!log::DebugEnabled()) return;
    log::Output(loc, log::Sprintln("middleware", "[DEBUG]", tag, log::MaskValue(v)...));
  }
};
template <class... Ts>
logDebug(std::string_view, const Ts&...) -> logDebug<Ts...>;

struct logError {
  logError(std::string_view tag, const Error& err,
           std::source_location loc = std::source_location::current()) {
    log::Output(loc, log::Sprintln("middleware", "[ERROR]", tag, err.message));
  }
};

}  // namespace mw::middleware
