#pragma once
// Log lines of the process-monitoring helpers: "monitor", a tag and values joined by
// single blanks, secret members masked.

#include "mwservice/common/log.h"

namespace mw::common::monitor {

inline constexpr log::ModuleStyle kLogStyle{"monitor", "DEBUG", log::ModuleValues::kEachMasked,
                                            log::ModuleValues::kEachMasked};
MW_MODULE_LOGGER(kLogStyle, LogInfo, LogDebug);

}  // namespace mw::common::monitor
