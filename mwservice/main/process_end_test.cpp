// The process's way out on its own: the first request's code, a signal read instead of
// handled, and the deadline of a stop that does not finish.

#include "mwservice/main/process_end.h"

#include <gtest/gtest.h>

namespace mw::main {
namespace {

using namespace std::chrono_literals;

TEST(ProcessEnd, FirstRequestHoldsAndTerminationSignalsAskForCodeZero) {
  {
    ProcessEnd end;
    std::thread other([&] {
      end.Request(3);
      end.Request(1);
    });
    EXPECT_EQ(end.Wait(), 3);
    other.join();
  }
  for (int sig : {SIGTERM, SIGINT}) {
    ProcessEnd end;
    // Blocked, so it waits for Wait instead of ending this process.
    ASSERT_EQ(::raise(sig), 0);
    EXPECT_EQ(end.Wait(), 0) << sig;
  }
}

TEST(ProcessEnd, StopPastItsGraceEndsTheProcessWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ProcessEnd end;
        end.Arm(3, 100ms);
        std::this_thread::sleep_for(10s);
      },
      ::testing::ExitedWithCode(3), "Stop did not finish within 100ms, exit now");
  // Disarmed in time, nothing happens.
  ProcessEnd end;
  end.Arm(3, 100ms);
  end.Disarm();
  std::this_thread::sleep_for(200ms);
}

}  // namespace
}  // namespace mw::main
