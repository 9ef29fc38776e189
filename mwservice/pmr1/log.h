#pragma once
// Log lines of the enrolment client: "pmr1", a tag and the values, blank-separated. Its debug
// lines have a switch of their own, which pmr1Config.json turns on.

#include <source_location>
#include <string_view>

#include "mwservice/common/log.h"

namespace mw::pmr1 {

void SetDebug(bool on);
bool DebugEnabled();

inline constexpr log::ModuleStyle kLogStyle{"pmr1", "", log::ModuleValues::kJoined,
                                            log::ModuleValues::kJoined};
// LogError(tag, err): "pmr1 [ERROR] <tag> <error>", whatever the switch.
MW_MODULE_ERROR_LOGGER(kLogStyle, LogError);

// LogDebug(tag, values...): "pmr1 <tag> <values>", only with the pmr1 switch on.
template <class... Ts>
struct LogDebug {
  explicit LogDebug(std::string_view tag, const Ts&... v,
                    std::source_location loc = std::source_location::current()) {
    if (DebugEnabled()) log::Output(loc, log::Sprintln("pmr1", tag, v...));
  }
};
template <class... Ts>
LogDebug(std::string_view, const Ts&...) -> LogDebug<Ts...>;

}  // namespace mw::pmr1
