#pragma once
// Start-up as a list of owners: each subsystem, once started, is recorded under its name with
// what it does at the orderly stop. The stop runs in phases, each phase from the owner started
// last to the one started first, so that nothing goes before what still uses it and a new
// subsystem adds one line where it starts.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mw::main {

enum class StopPhase {
  kNoNewWork,  // no new connection, event or dialog is taken
  kEndWork,    // the work in progress ends and its threads are joined
  kRelease,    // the threads everything ran on, and the drivers
  kForget,     // what the process-wide hooks still point to
};

class Owners {
 public:
  using Part = std::pair<StopPhase, std::function<void()>>;

  // An owner that has started, with its parts of the stop (none for a phase: nothing then).
  void Started(std::string name, std::vector<Part> parts);
  // Every phase in order, each over the owners in reverse; once, later calls do nothing.
  void Stop();

 private:
  struct Owner {
    std::string name;
    std::vector<Part> parts;
  };
  std::vector<Owner> owners_;
  bool stopped_ = false;
};

}  // namespace mw::main
