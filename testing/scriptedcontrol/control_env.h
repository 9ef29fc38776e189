#pragma once
// What a test of a plug-in over a scripted test control has around it: a registry of its own
// (MW_REGISTRY_ROOT) and the control's folder (its environment variable), both in a
// temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scriptedcontrol/scripted_control.h"
#include "testing/support/temp_dirs.h"

namespace mw::testing::scriptedcontrol {

class ControlEnv : public ::testing::Test {
 protected:
  explicit ControlEnv(const char* dirEnv) : dirEnv_(dirEnv) {}
  void SetUp() override {
    dir_ = mw::testing::support::MakeTempDir(::testing::TempDir(), "ctlenv-");
    ASSERT_FALSE(dir_.empty());
    ::setenv("MW_REGISTRY_ROOT", (dir_ + "/registry").c_str(), 1);
    ::setenv(dirEnv_, dir_.c_str(), 1);
    Script("{}");
  }
  void TearDown() override {
    ::unsetenv("MW_REGISTRY_ROOT");
    ::unsetenv(dirEnv_);
  }
  // Replaces the control's script.
  void Script(const std::string& json) {
    std::ofstream(dir_ + "/script.json", std::ios::trunc) << json;
  }
  // The lines of the control's log.
  std::vector<std::string> Calls() const {
    std::ifstream in(dir_ + "/calls.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::vector<std::string> CallsSince(size_t mark) const {
    auto all = Calls();
    return mark < all.size() ? std::vector<std::string>(all.begin() + mark, all.end())
                             : std::vector<std::string>();
  }

  const char* dirEnv_;
  std::string dir_;
};

}  // namespace mw::testing::scriptedcontrol
