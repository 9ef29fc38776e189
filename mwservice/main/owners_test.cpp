// The orderly stop over the owners: phase by phase, each phase from the owner started last.

#include "mwservice/main/owners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mw::main {
namespace {

TEST(Owners, StopRunsEachPhaseInReverseOrderOfStartAndOnlyOnce) {
  std::vector<std::string> ran;
  auto part = [&](StopPhase phase, std::string what) -> Owners::Part {
    return {phase, [&ran, what] { ran.push_back(what); }};
  };
  Owners owners;
  owners.Started("events", {part(StopPhase::kEndWork, "events")});
  owners.Started("drivers", {part(StopPhase::kNoNewWork, "driver waits"),
                             part(StopPhase::kRelease, "drivers")});
  owners.Started("pool", {part(StopPhase::kRelease, "pool")});
  owners.Started("pools", {part(StopPhase::kForget, "server pools"), {StopPhase::kEndWork, {}}});
  owners.Started("services", {part(StopPhase::kEndWork, "connections"),
                              part(StopPhase::kNoNewWork, "listeners")});
  owners.Stop();
  EXPECT_EQ(ran, (std::vector<std::string>{"listeners", "driver waits", "connections", "events",
                                           "pool", "drivers", "server pools"}));
  owners.Stop();
  EXPECT_EQ(ran.size(), 7u) << "a second stop runs nothing";
}

}  // namespace
}  // namespace mw::main
