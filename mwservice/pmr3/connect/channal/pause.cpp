#include "mwservice/pmr3/connect/channal/pause.h"

#include <condition_variable>
#include <mutex>

namespace mw::pmr3::connect::channal {
namespace {

struct Pauses {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
};

Pauses& State() {
  static Pauses p;
  return p;
}

}  // namespace

bool PauseUnlessStopped(std::chrono::milliseconds d) {
  auto& s = State();
  std::unique_lock lock(s.mu);
  return !s.cv.wait_for(lock, d, [&] { return s.stopped; });
}

void StopLinkPauses() {
  auto& s = State();
  {
    std::lock_guard lock(s.mu);
    s.stopped = true;
  }
  s.cv.notify_all();
}

bool LinkPausesStopped() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.stopped;
}

void ResetLinkPausesForTesting() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  s.stopped = false;
}

}  // namespace mw::pmr3::connect::channal
