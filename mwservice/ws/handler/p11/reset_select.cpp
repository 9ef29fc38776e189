#include "mwservice/ws/handler/p11/reset_select.h"

#include <mutex>
#include <utility>
#include <vector>

namespace mw::ws::handler::p11 {
namespace {

std::mutex mu;
std::vector<std::function<void()>>& Resets() {
  static std::vector<std::function<void()>> resets;
  return resets;
}

}  // namespace

void AddResetSelectCert(std::function<void()> reset) {
  std::lock_guard lock(mu);
  Resets().push_back(std::move(reset));
}

void ResetSelectCert() {
  std::vector<std::function<void()>> resets;
  {
    std::lock_guard lock(mu);
    resets = Resets();
  }
  // Called outside the list's lock: a reset takes its own service's lock.
  for (const auto& r : resets) r();
}

void ClearResetSelectCertForTesting() {
  std::lock_guard lock(mu);
  Resets().clear();
}

}  // namespace mw::ws::handler::p11
