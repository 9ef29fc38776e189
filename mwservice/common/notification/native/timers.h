#pragma once
// The clock and the one-shot timers of the notification queues, behind an interface so that
// tests run the queues on a clock of their own.

#include <chrono>
#include <functional>
#include <memory>

namespace mw::common::notification::native {

// A started timer. Going away cancels it: once the destructor has returned, its function
// neither runs nor is still running.
class Timer {
 public:
  virtual ~Timer() = default;
};

class Timers {
 public:
  virtual ~Timers() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  // Runs fn once after d, on a thread of the timer's own.
  virtual std::unique_ptr<Timer> After(std::chrono::milliseconds d, std::function<void()> fn) = 0;
};

// The system clock, each timer a thread of its own.
std::shared_ptr<Timers> SystemTimers();

}  // namespace mw::common::notification::native
