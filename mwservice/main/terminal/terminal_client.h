#pragma once
// The signing-terminal client as one owner: its state for the methods (the connect handler
// with its channel manager, the detector of arrivals, the offer to the terminal), the local
// time service and the screen share. Start reads pmr3Config.json, sets the debug switch,
// makes the service's offer to the terminal (the time service, the clock or the adb reverse
// for a terminal already attached), switches on the actions on an arriving terminal and tells
// the "/pmr3" pages of arrivals; Stop is its whole part of the orderly stop.

#include <memory>
#include <mutex>

#include "mwservice/common/error.h"
#include "mwservice/common/io_pool.h"
#include "mwservice/pmr3/connect/detect/terminal.h"

namespace mw::ws::service::terminaltime {
class TimeService;
}

namespace mw::main::terminal {

class TerminalClient {
 public:
  explicit TerminalClient(pmr3::connect::detect::TerminalOptions options = {});
  ~TerminalClient();  // Stop
  TerminalClient(const TerminalClient&) = delete;
  TerminalClient& operator=(const TerminalClient&) = delete;

  // The part of the methods' environment; there whether or not Start ran.
  const std::shared_ptr<pmr3::connect::detect::Terminal>& Terminal() const { return terminal_; }

  // A missing or bad pmr3Config.json is logged ("StartDetect") and returned, and nothing of
  // the configuration starts; every other failure is logged and Start still succeeds. The
  // pages are told of arrivals either way (by the first Start only). The time service runs on
  // pool until Stop; after Stop, Start does nothing.
  Status Start(common::IoPool& pool);

  // First no arrival starts a further action and the terminal servers' exchanges end; then
  // the link (its pauses, its HID connector with the callers waiting on it, the adb children
  // still running), which ends the exchanges in progress; then the arrivals' tasks are
  // joined, and only after them the share, which one of them could still have started; last
  // the time service. Whether or not Start ran; a second Stop does nothing.
  void Stop();

 private:
  std::shared_ptr<pmr3::connect::detect::Terminal> terminal_;
  std::mutex mu_;
  bool stopped_ = false;
  bool pagesTold_ = false;
  std::unique_ptr<ws::service::terminaltime::TimeService> timeService_;
};

}  // namespace mw::main::terminal
