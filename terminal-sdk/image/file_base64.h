#pragma once

#include <string>

#include "terminal-sdk/files/sdk_log.h"

namespace sdk {

// The Base64 text of the whole file at path; the empty text when it is no regular file (a
// link or a folder), cannot be opened, holds fewer than 2 bytes or cannot be read, each with
// its line in the log.
std::string FileToBase64(SdkLog& log, const std::string& path);

}  // namespace sdk
