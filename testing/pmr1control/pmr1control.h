#pragma once
// The test enrolment control (pmr1control.cpp): its class, and the environment variable that
// names its folder (script.json, calls.log; testing/scriptedcontrol).

namespace mw::testing::pmr1control {

inline constexpr const char* kClsid = "{6B1F3C2A-9D4E-4A57-8C21-5E0D7F3B9A14}";
inline constexpr const char* kDirEnv = "MW_TEST_PMR1CONTROL_DIR";

}  // namespace mw::testing::pmr1control
