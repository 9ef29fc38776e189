#include "mwservice/common/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace mw::common {
namespace {

TEST(TaskGroup, WaitCoversTasksStartedByTasksAndSurvivesExceptions) {
  std::atomic<int> ran{0};
  {
    TaskGroup g;
    for (int i = 0; i < 50; ++i) {
      g.Spawn([&] {
        ++ran;
        g.Spawn([&] { ++ran; });
      });
    }
    g.Spawn([] { throw std::runtime_error("a failing task ends alone"); });
    g.Wait();
    EXPECT_EQ(ran.load(), 100);
    EXPECT_EQ(g.Running(), 0u);
    g.Spawn([&] { ++ran; });
  }  // the destructor waits for the last one
  EXPECT_EQ(ran.load(), 101);
}

}  // namespace
}  // namespace mw::common
