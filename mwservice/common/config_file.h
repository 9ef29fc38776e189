#pragma once
// Where configuration files are found: a shared "config" folder two levels above the
// executable's folder is preferred, the executable's own folder is the fallback.

#include <string>

#include "mwservice/common/error.h"

namespace mw::common {

// <R>/config, where R lies two folders above the executable's folder; created when missing.
Result<std::string> GetConfigFolder();

// The path of the configuration file to use: <R>/config/<module>/<file> when its status can
// be read (a folder of that name counts), else <executable folder>/<file>, which need not
// exist.
Result<std::string> FindConfigFile(const std::string& module, const std::string& file);

// True when the path's status can be read.
bool FileExist(const std::string& path);

// Reads a whole file.
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace mw::common
