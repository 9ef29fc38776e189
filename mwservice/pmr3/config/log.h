#pragma once
// Log lines of the terminal client: "pmr3", a where-text and the values, all separated by
// single blanks. Its debug lines have a switch of their own, set from pmr3Config.json.

#include "mwservice/common/log.h"

namespace mw::pmr3::config {

// The terminal client's debug switch, off at start; one atomic flag that any thread may set.
void SetDebug(bool on);
bool DebugEnabled();

inline constexpr log::ModuleStyle kLogStyle{"pmr3", "", log::ModuleValues::kEach,
                                            log::ModuleValues::kEach};
// LogInfo(where, values...): "pmr3 <where> <values>"; LogDebug the same, only with the
// terminal client's switch on.
MW_MODULE_LOGGER_ON(kLogStyle, DebugEnabled, LogInfo, LogDebug);
// LogError(where, err): "pmr3 [ERROR] <where> <error>", whatever the switch.
MW_MODULE_ERROR_LOGGER(kLogStyle, LogError);

}  // namespace mw::pmr3::config
