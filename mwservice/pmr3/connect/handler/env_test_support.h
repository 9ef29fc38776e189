#pragma once
// The fake terminal on HID behind an installed terminal environment, for tests of what calls
// the process's connect handler; the environment before is put back at the end.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/handler/env.h"

namespace mw::pmr3::testing {

class HidTerminalEnv {
 public:
  // The test build of the HID library finds the fake device through WYQHID_SOCKET.
  explicit HidTerminalEnv(std::optional<std::string> config) {
    ::setenv("WYQHID_SOCKET", rig.terminal->HidSocket().c_str(), 1);
    Configure(std::move(config));
  }
  ~HidTerminalEnv() {
    if (previousEnv_) InstallEnv(previousEnv_);
    ::unsetenv("WYQHID_SOCKET");
  }
  HidTerminalEnv(const HidTerminalEnv&) = delete;
  HidTerminalEnv& operator=(const HidTerminalEnv&) = delete;

  // A fresh terminal environment over pmr3Config.json with this text (none: no file).
  void Configure(std::optional<std::string> config) {
    const std::string path = rig.bin + "/pmr3Config.json";
    std::filesystem::remove(path);
    if (config) std::ofstream(path) << *config;
    auto old = InstallEnv(std::make_shared<Env>(connector_));
    if (!previousEnv_) previousEnv_ = std::move(old);
  }

  channal::testing::LinkRig rig;

 private:
  hidvx::HidVxLibrary lib_;
  hid::HidConnector connector_{lib_, WYQHID_SOCKET_LIB};
  std::shared_ptr<Env> previousEnv_;
};

}  // namespace mw::pmr3::testing
