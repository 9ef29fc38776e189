#pragma once
// Child processes of the service: started from a program and an argument vector (never
// through a shell), with an edited environment and their output copied into the log.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "platform/process.h"

namespace mw::common {

// Receives a piece of the child's standard output; an error stops the copying.
using Writer = std::function<Status(std::string_view)>;

struct CommandOptions {
  bool HideWindow = false;       // children have no window here; kept for the callers
  std::vector<std::string> Env;  // edits of the environment, see JoinEnv
  std::string CmdLine;           // replaces the argument vector, split by Windows rules
  std::string Dir;               // working folder; empty: the service's
  std::string Name;              // names the log lines of the child's output
  bool Attach = false;           // copy the output lines into the log
  Writer StdOut;                 // receives the standard output instead of the log
};

// A child that is described but not yet started.
using Command = platform::ProcessSpec;
// A started child; the caller waits for it (Wait) or ends it (Kill). Destroying a handle
// whose child still runs kills the child.
using Process = platform::Process;

// Starts the child without waiting for it.
Result<std::unique_ptr<Process>> StartCommand(const std::string& program,
                                              const CommandOptions& options,
                                              const std::vector<std::string>& args = {});

// The service's environment with the edits applied in order: "+N=V" appends, "-N" removes
// the first entry of N, "N=V" replaces the first entry of N (adding nothing when there is
// none); other edits are ignored.
std::vector<std::string> JoinEnv(const std::vector<std::string>& edits);
// The same edits applied to a given environment.
std::vector<std::string> JoinEnv(std::vector<std::string> env,
                                 const std::vector<std::string>& edits);

// When attach is on: the child's output and error lines go to the log under the given name,
// and its input reads end of input at once.
void AttachCommand(Command& cmd, bool attach, const std::string& name);

// Cuts a stream into lines at line feeds (removed); the last line may lack one.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> onLine)
      : onLine_(std::move(onLine)) {}
  void Feed(std::string_view chunk);
  void Finish();  // hands on a last line without a line feed

 private:
  std::function<void(std::string_view)> onLine_;
  std::string pending_;
};

}  // namespace mw::common
