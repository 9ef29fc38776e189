#include "mwservice/common/serial_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace mw::common {
namespace {

TEST(SerialTask, RunsJobsInOrderOnOneThreadOnlyWhileStarted) {
  SerialTask task;
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto job = [&](int i) {
    return [&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    };
  };
  task.Post(job(-1));  // not started: dropped
  task.Start();
  for (int i = 0; i < 20; ++i) task.Post(job(i));
  task.Wait();
  std::vector<int> want;
  for (int i = 0; i < 20; ++i) want.push_back(i);
  EXPECT_EQ(order, want);
  for (const auto& t : threads) EXPECT_EQ(t, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

// Stop returns once the running job has ended; the task then takes jobs again only after
// another Start.
TEST(SerialTask, StopWaitsForTheRunningJobAndRestartsOnStart) {
  SerialTask task;
  task.Start();
  std::promise<void> running, release;
  std::atomic<int> ran{0};
  task.Post([&] {
    running.set_value();
    release.get_future().wait();
    ++ran;
  });
  running.get_future().wait();
  int seenByStop = -1;
  std::thread stopper([&] {
    task.Stop();
    seenByStop = ran.load();
  });
  release.set_value();
  stopper.join();
  EXPECT_EQ(seenByStop, 1);
  task.Post([&] { ran += 100; });
  task.Wait();
  EXPECT_EQ(ran.load(), 1);
  task.Start();
  task.Post([&] { ran += 1000; });
  task.Wait();
  EXPECT_EQ(ran.load(), 1001);
}

}  // namespace
}  // namespace mw::common
