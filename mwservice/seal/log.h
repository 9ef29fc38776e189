#pragma once
// Log lines of the seal modules: "seal", a tag and values; debug lines carry "DEBUG" after
// "seal" and are written only with the debug switch on; errors carry "[ERROR]" and each value
// as its own part.

#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/log.h"

namespace mw::seal {

template <class... Ts>
struct LogInfo {
  explicit LogInfo(std::string_view tag, const Ts&... v,
                   std::source_location loc = std::source_location::current()) {
    log::Output(loc, log::Sprintln("seal", tag, log::Sprint(v...)));
  }
};
template <class... Ts>
LogInfo(std::string_view, const Ts&...) -> LogInfo<Ts...>;

template <class... Ts>
struct LogDebug {
  explicit LogDebug(std::string_view tag, const Ts&... v,
                    std::source_location loc = std::source_location::current()) {
    if (!log::DebugEnabled()) return;
    log::Output(loc, log::Sprintln("seal", "DEBUG", tag, log::Sprint(v...)));
  }
};
template <class... Ts>
LogDebug(std::string_view, const Ts&...) -> LogDebug<Ts...>;

template <class... Ts>
struct LogError {
  explicit LogError(const Ts&... v, std::source_location loc = std::source_location::current()) {
    log::Output(loc, log::Sprintln("seal", "[ERROR]", v...));
  }
};
template <class... Ts>
LogError(const Ts&...) -> LogError<Ts...>;

// The text of a debug line that lists values, as the seal modules print lists.
std::string JoinForLog(const std::vector<std::string>& items);

}  // namespace mw::seal
