#pragma once
// Runs a piece of work under a time limit. A vendor library that blocks must not leave the
// service hanging with its locks held: past the limit the watchdog reports and ends the
// process at once with exit code 1, without running any destructor.

#include <chrono>
#include <functional>

namespace mw::middleware {

// Runs `work` on the calling thread. `onDone` runs on the watchdog's thread when the work
// ended in time; otherwise `onTimeout` runs there and the process ends with _exit(1). The
// watchdog's thread is joined before this returns.
void RunWatched(std::chrono::nanoseconds limit, const std::function<void()>& work,
                const std::function<void()>& onDone, const std::function<void()>& onTimeout);

}  // namespace mw::middleware
