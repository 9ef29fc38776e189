#pragma once
// The entry of mwservice: the command line, start-up in its fixed order, the listeners
// that the process then waits on, and the orderly stop at every end.

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mwservice/main/process_end.h"
#include "mwservice/ws/handler/http/http_handlers.h"
#include "mwservice/ws/service/service.h"
#include "mwservice/ws/websocket.h"

namespace mw::main {

// Start-up failures end the process with this code and the reason on standard error.
inline constexpr int kExitStartupFailed = 1;

struct Options {
  std::string uiRoot;  // the folder that holds the dialog host folder "ui"
};

// Reads the command line. Returns the exit code when the process ends here: 0 after "-h",
// 2 after an unknown or incomplete option (the usage goes to err in both cases).
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, Options& out,
                                    std::ostream& err);

// Starts every listener as a thread of its own; one that never binds its port requests the
// end of the process as a start-up failure (kExitStartupFailed), the last one to give up
// requests it with code 0. Stopping is the caller's, in the order of the orderly stop.
class Services {
 public:
  // The listeners and connections run on pool, which the caller stops after them. The
  // listeners open at once; the connections' loops wait for OpenConnections.
  Services(ws::IoPool& pool, std::vector<ws::service::ListenerSpec> listeners,
           std::shared_ptr<ws::handler::Environment> env, ws::service::ServiceSettings settings,
           ProcessEnd& end);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;
  // Stops every listener and joins its thread: no new connection comes.
  void StopListeners();
  // Starts the loops of the connections taken so far and of every later one.
  void OpenConnections();
  // Closes the open connections and joins their service loops.
  void CloseConnections();

 private:
  ws::IoPool& pool_;
  ws::service::ConnectionThreads connections_;
  std::vector<std::unique_ptr<ws::service::Listener>> listeners_;
  std::atomic<size_t> left_{0};
  std::vector<std::thread> threads_;
};

// The whole process; returns its exit code. selfTest runs behind /get_mw_status.
int Main(int argc, char** argv, ws::handler::http::MwSelfTest selfTest = nullptr);

}  // namespace mw::main
