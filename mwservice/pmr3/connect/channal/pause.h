#pragma once
// The waits of the terminal link (the adb channel's pauses between dials and after a restart)
// end at the service's orderly stop, so that nothing keeps the process waiting for a
// terminal that is not there.

#include <chrono>

namespace mw::pmr3::connect::channal {

// Waits for d; false when the link is stopped, at once or during the wait.
bool PauseUnlessStopped(std::chrono::milliseconds d);
// Ends every pause now and later ones at once.
void StopLinkPauses();
bool LinkPausesStopped();
// A test that stopped the pauses gives the next ones back their time.
void ResetLinkPausesForTesting();

}  // namespace mw::pmr3::connect::channal
