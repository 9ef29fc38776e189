#pragma once
// Log lines of the seal plug-in loaders: "seal", a tag and the text; "DEBUG" after "seal" for
// debug lines (only with the debug switch on), "[ERROR]" for errors.

#include <string>
#include <string_view>

#include "mwservice/common/log.h"

namespace mw::seal::plugin {

inline void logInfo(std::string_view tag, const std::string& text) { log::Line("seal", tag, text); }
inline void logDebug(std::string_view tag, const std::string& text) {
  if (log::DebugEnabled()) log::Line("seal", "DEBUG", tag, text);
}
inline void logError(std::string_view tag, const std::string& text) {
  log::Line("seal", "[ERROR]", tag, text);
}

}  // namespace mw::seal::plugin
