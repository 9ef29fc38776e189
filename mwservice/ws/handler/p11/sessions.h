#pragma once
// Pages of the p11 set learn of inserted and removed keys from the bare frame
// "2|OnDeviceChange", pushed to every open p11 connection: the same text for both. The list
// of those connections is the p11 service's SessionManager (service::P11Sessions()), kept by
// its connection loop; it is independent of the mw set's list, so an mw page never sees the
// frame and a p11 page sees no other event.
#include <string_view>

#include "mwservice/middleware/event.h"

namespace mw::ws::handler::p11 {

// The pushed frame.
inline constexpr std::string_view kDeviceChangeFrame = "2|OnDeviceChange";

// The p11 set's subscriptions to key events 1 (inserted) and 2 (removed).
class EventManager {
 public:
  // Both of the set's subscriptions, before the listeners open: the frame to the pages and
  // the repair of the kept certificates (StartCleanCertCache). Again, each is there once.
  static void Start();
  // Ends both and the repairs' task (the end of the process, tests).
  static void Stop();
  // The frame alone: each event is logged and broadcast, on the event dispatcher, since a
  // broadcast never waits for a page.
  static void WaitDeviceInsertAndRemove();
};

// The callback of WaitDeviceInsertAndRemove.
void OnDeviceInsertAndRemove(middleware::EventType type, const middleware::EventData& data);

}  // namespace mw::ws::handler::p11
