#pragma once
// Log lines of the key middleware: "middleware", a tag and values. Debug lines mask every
// text value as frames are masked, so no PIN reaches the log.

#include "mwservice/common/log.h"

namespace mw::middleware {

inline constexpr log::ModuleStyle kLogStyle{"middleware", "[DEBUG]", log::ModuleValues::kJoined,
                                            log::ModuleValues::kEachMasked};
MW_MODULE_LOGGER(kLogStyle, logInfo, logDebug);
// logError(tag, err): "middleware [ERROR] <tag> <error>".
MW_MODULE_ERROR_LOGGER(kLogStyle, logError);

}  // namespace mw::middleware
