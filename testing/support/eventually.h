#pragma once
// Waiting in tests for what another thread or process brings about.
#include <chrono>
#include <thread>

namespace mw::testing::support {

// Asks cond every 10 ms until it holds or the limit has passed; whether it held.
template <class F>
bool Eventually(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace mw::testing::support
