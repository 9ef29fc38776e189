#pragma once
// The wall clock in local time. Tests can pin it (for example just before midnight).

#include <chrono>
#include <ctime>

namespace platform {

using SystemTime = std::chrono::system_clock::time_point;

SystemTime Now();

// Broken-down local time of a point in time.
std::tm LocalTime(SystemTime t);

// Pins Now() to a fixed point; SystemTime{} restores the real clock.
void SetNowForTesting(SystemTime t);

}  // namespace platform
