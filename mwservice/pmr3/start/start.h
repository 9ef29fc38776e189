#pragma once
// The terminal client's start: pmr3Config.json read, the debug switch set, the service's offer
// to the terminal made (the local time service, the clock or the adb reverse for a terminal
// already attached) and the actions on an arriving terminal switched on. Called once by the
// service's start-up when the terminal service is on; StopStart is its part of the orderly
// stop.

#include "mwservice/common/error.h"
#include "mwservice/common/io_pool.h"

namespace mw::pmr3 {

// A missing or bad pmr3Config.json is logged ("StartDetect") and returned, and nothing
// starts; every other failure is logged and Start still succeeds. The time service runs on
// pool until StopStart.
Status Start(common::IoPool& pool);

// Ends the time service Start began; nothing when it began none.
void StopStart();

}  // namespace mw::pmr3
