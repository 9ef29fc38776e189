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

}  // namespace mw::monitor
