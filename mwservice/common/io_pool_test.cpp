#include "mwservice/common/io_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "testing/support/eventually.h"
#include "testing/support/threads.h"

namespace mw::common {
namespace {

using namespace std::chrono_literals;
using mw::testing::support::Eventually;
using mw::testing::support::ProcessThreads;

TEST(IoPoolTest, ABlockedCallGetsAHelperThatLeavesAfterIt) {
  mw::testing::support::StartRuntimeThreads();
  const size_t before = ProcessThreads();
  IoPool pool(1);
  const size_t idle = ProcessThreads();
  EXPECT_EQ(idle, before + 2);  // the loop's thread and the watcher

  std::promise<void> release;
  std::atomic<bool> firstIn{false}, secondRan{false};
  pool.Call([&, gate = release.get_future().share()] {
    firstIn = true;
    gate.wait();
  });
  ASSERT_TRUE(Eventually([&] { return firstIn.load(); }));
  // The one thread of the loop is held: the next call runs on a helper.
  pool.Call([&] { secondRan = true; });
  EXPECT_TRUE(Eventually([&] { return secondRan.load(); }, 5s));
  EXPECT_EQ(ProcessThreads(), idle + 1);

  release.set_value();
  EXPECT_TRUE(Eventually([&] { return ProcessThreads() == idle; }, 5s));

  // Short calls one after another bring no helper.
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) pool.Call([&] { ++ran; });
  EXPECT_TRUE(Eventually([&] { return ran.load() == 200; }));
  EXPECT_EQ(ProcessThreads(), idle);
}

TEST(IoPoolTest, StopJoinsEveryThreadAndRunsNothingLater) {
  mw::testing::support::StartRuntimeThreads();
  const size_t before = ProcessThreads();
  IoPool pool(2);
  // Both loops blocked at once: each gets a helper.
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> in{0};
  for (int i = 0; i < 2; ++i)
    pool.Call([&, gate] {
      ++in;
      gate.wait();
    });
  ASSERT_TRUE(Eventually([&] { return in.load() == 2; }));
  std::atomic<int> more{0};
  for (int i = 0; i < 2; ++i) pool.Call([&] { ++more; });
  ASSERT_TRUE(Eventually([&] { return more.load() == 2; }, 5s));
  EXPECT_GE(ProcessThreads(), before + 4);

  // Stop waits for the calls that run.
  auto stopped = std::async(std::launch::async, [&] { pool.Stop(); });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  stopped.get();
  // The pool's threads are joined; the stopping thread itself may take a moment to go.
  EXPECT_TRUE(Eventually([&] { return ProcessThreads() == before; }, 2s));

  std::atomic<bool> late{false};
  pool.Call([&] { late = true; });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(late);
  pool.Stop();  // a second stop is harmless
}

}  // namespace
}  // namespace mw::common
