#pragma once
// What a test of a plug-in over the test P11 control has around it: a registry of its own
// (MW_REGISTRY_ROOT) and the control's script file (MW_TEST_P11CONTROL_SCRIPT), both in a
// temporary folder; Register enters the test control as the P11 control's class.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "testing/p11control/p11control.h"
#include "testing/support/temp_dirs.h"

namespace mw::testing::pluginhost {

class ControlEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mw::testing::support::MakeTempDir(::testing::TempDir(), "p11env-");
    ASSERT_FALSE(dir_.empty());
    ::setenv("MW_REGISTRY_ROOT", (dir_ + "/registry").c_str(), 1);
    ::setenv("MW_TEST_P11CONTROL_SCRIPT", (dir_ + "/script.json").c_str(), 1);
    Script("{}");
  }
  void TearDown() override {
    ::unsetenv("MW_REGISTRY_ROOT");
    ::unsetenv("MW_TEST_P11CONTROL_SCRIPT");
  }
  void Register() { ASSERT_TRUE(p11control::RegisterTestControl(MW_TEST_P11CONTROL)); }
  // Replaces the control's script.
  void Script(const std::string& json) {
    std::ofstream(dir_ + "/script.json", std::ios::trunc) << json;
  }

  std::string dir_;
};

// One device "DEV1" with a signing certificate "S1" and an encryption certificate "E1".
inline constexpr const char* kOneDevice =
    R"({"devices":[{"name":"Key","sn":"DEV1","certs":[{"sn":"S1","kind":"sign"},)"
    R"({"sn":"E1","kind":"encrypt"}]}]})";

}  // namespace mw::testing::pluginhost
