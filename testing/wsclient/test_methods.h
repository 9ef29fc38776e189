#pragma once
// A method table for tests of the dispatch and the service loop: methods that echo, sleep,
// throw, answer errors, report progress, and one that runs alone.

#include <atomic>

#include "mwservice/ws/handler/handler_map.h"

namespace mw::testing::wsclient {

struct TestMethodStats {
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<bool> overlapWithExclusive{false};
  std::atomic<int> exclusiveRunning{0};
};

// Echo (the parameter), Sleep (milliseconds), Exclusive (milliseconds, alone), Throw,
// ProgramError (0xE0100002), TextError (ret -1), Progress (one progress frame, then the
// page's answer as the reply), Header (the call's version and id).
void FillTestTable(ws::handler::HandlerMap& table, TestMethodStats* stats = nullptr);

}  // namespace mw::testing::wsclient
