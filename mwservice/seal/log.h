#pragma once
// Log lines of the seal modules: "seal", a tag and values; debug lines carry "DEBUG" after
// "seal" and are written only with the debug switch on; errors carry "[ERROR]" and each value
// as its own part.

#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/log.h"

namespace mw::seal {

inline constexpr log::ModuleStyle kLogStyle{"seal", "DEBUG", log::ModuleValues::kJoined,
                                            log::ModuleValues::kJoined};
MW_MODULE_LOGGER(kLogStyle, LogInfo, LogDebug);
MW_MODULE_ERROR_LOGGER(kLogStyle, LogError);

// The text of a debug line that lists values, as the seal modules print lists.
std::string JoinForLog(const std::vector<std::string>& items);

}  // namespace mw::seal
