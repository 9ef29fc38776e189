#include "mwservice/common/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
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

// A task that drops the last reference to its group's owner: the group ends from inside the
// task, waits for the other tasks and not for the caller, and nothing it touches is freed
// under the task.
TEST(TaskGroup, ATaskMayEndItsOwnGroup) {
  std::atomic<bool> otherDone{false}, lastDone{false};
  std::promise<void> ended;
  auto owner = std::make_shared<TaskGroup>();
  owner->Spawn([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    otherDone = true;
  });
  TaskGroup* group = owner.get();
  group->Spawn([&, held = std::move(owner)]() mutable {
    held->Wait();  // does not wait for itself
    EXPECT_TRUE(otherDone);
    held.reset();  // the group goes here, on its own task's thread
    lastDone = true;
    ended.set_value();
  });
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(lastDone);
}

}  // namespace
}  // namespace mw::common
