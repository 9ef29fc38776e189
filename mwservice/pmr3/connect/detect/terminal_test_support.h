#pragma once
// The fake terminal on HID behind a terminal client's state of its own, for tests of what
// calls the connect handler.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/detect/terminal.h"

namespace mw::pmr3::connect::detect::testing {

class HidTerminalEnv {
 public:
  // The test build of the HID library finds the fake device through WYQHID_SOCKET.
  explicit HidTerminalEnv(std::optional<std::string> config, TerminalOptions options = {})
      : options_(std::move(options)) {
    ::setenv("WYQHID_SOCKET", rig.terminal->HidSocket().c_str(), 1);
    options_.hid = &connector_;
    Configure(std::move(config));
  }
  ~HidTerminalEnv() {
    terminal_.reset();
    ::unsetenv("WYQHID_SOCKET");
  }
  HidTerminalEnv(const HidTerminalEnv&) = delete;
  HidTerminalEnv& operator=(const HidTerminalEnv&) = delete;

  // pmr3Config.json with this text (none: no file), read by the next handler.
  void Configure(std::optional<std::string> config) {
    const std::string path = rig.bin + "/pmr3Config.json";
    std::filesystem::remove(path);
    if (config) std::ofstream(path) << *config;
    if (terminal_) {
      terminal_->ReloadHandler();
    } else {
      terminal_ = std::make_shared<Terminal>(options_);
    }
  }
  std::shared_ptr<Terminal> Get() const { return terminal_; }
  Terminal& operator*() const { return *terminal_; }
  Terminal* operator->() const { return terminal_.get(); }

  channal::testing::LinkRig rig;

 private:
  channal::hid::vx::HidVxLibrary lib_;
  channal::hid::HidConnector connector_{lib_, WYQHID_SOCKET_LIB};
  TerminalOptions options_;
  std::shared_ptr<Terminal> terminal_;
};

}  // namespace mw::pmr3::connect::detect::testing
