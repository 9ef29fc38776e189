#pragma once
// When the guardian counts a run of the service as good, how long it pauses between two
// starts and how many quick exits in a row make it give up.

#include <chrono>

namespace klws {

struct GuardianLimits {
  std::chrono::milliseconds goodRun;
  std::chrono::milliseconds pause;
  int maxQuickFailures;
};

inline constexpr GuardianLimits kGuardianLimits{std::chrono::milliseconds(10000),
                                                std::chrono::milliseconds(1000), 5};

}  // namespace klws
