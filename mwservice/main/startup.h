#pragma once
// The entry of mwservice: the command line, start-up in its fixed order, and the listeners
// that the process then waits on.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mwservice/ws/service/service.h"

namespace mw::startup {

// Start-up failures end the process with this code and the reason on standard error.
inline constexpr int kExitStartupFailed = 1;

struct Options {
  std::string uiRoot;  // the folder that holds the dialog host folder "ui"
};

// Reads the command line. Returns the exit code when the process ends here: 0 after "-h",
// 2 after an unknown or incomplete option (the usage goes to err in both cases).
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, Options& out,
                                    std::ostream& err);

// Starts every listener as a thread of its own and returns when all have given up.
void StartServicesAndWait(std::vector<service::ListenerSpec> listeners);

// The whole process; returns its exit code.
int Main(int argc, char** argv);

}  // namespace mw::startup
