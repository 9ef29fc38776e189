#include "platform/clock.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<SystemTime::rep> g_fixed{0};
}

SystemTime Now() {
  auto fixed = g_fixed.load(std::memory_order_relaxed);
  if (fixed != 0) return SystemTime(SystemTime::duration(fixed));
  return std::chrono::system_clock::now();
}

std::tm LocalTime(SystemTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

void SetNowForTesting(SystemTime t) { g_fixed.store(t.time_since_epoch().count()); }

}  // namespace platform
