#pragma once
// Log lines of the process-monitoring helpers: "monitor", a tag and values joined by
// single blanks, secret members masked.

#include "mwservice/common/log.h"

namespace mw::monitor {

template <class... Ts>
struct LogInfo {
  explicit LogInfo(std::string_view tag, const Ts&... v,
                   std::source_location loc = std::source_location::current()) {
    log::Output(loc, log::Sprintln("monitor", tag, log::MaskValue(v)...));
  }
};
template <class... Ts>
LogInfo(std::string_view, const Ts&...) -> LogInfo<Ts...>;

// "monitor", "DEBUG", the tag and the values; only with the debug switch on.
template <class... Ts>
struct LogDebug {
  explicit LogDebug(std::string_view tag, const Ts&... v,
                    std::source_location loc = std::source_location::current()) {
    if (!log::DebugEnabled()) return;
    log::Output(loc, log::Sprintln("monitor", "DEBUG", tag, log::MaskValue(v)...));
  }
};
template <class... Ts>
LogDebug(std::string_view, const Ts&...) -> LogDebug<Ts...>;

}  // namespace mw::monitor
