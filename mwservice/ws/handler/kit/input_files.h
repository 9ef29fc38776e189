#pragma once
// The files methods read as their input: a path the page names, opened only when it is a
// regular file.
#include <fstream>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/ws/handler/kit/output_files.h"

namespace mw::ws::handler::kit {

// Opens a file a page names as input (read-only, close-on-exec). Anything but a regular file
// is refused at once: a FIFO would block the request, a device never ends.
Result<int> OpenInputFile(const std::string& path);

// The same file opened into `in` (binary), and which file it is: the stream reads the very
// file that was checked.
Result<FileId> OpenInputStream(const std::string& path, std::ifstream& in);

}  // namespace mw::ws::handler::kit
