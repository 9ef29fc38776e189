#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/middleware/skf/skf_driver.h"
#include "mwservice/middleware/skf/skf_loader.h"
#include "mwservice/middleware/skf/skf_test_support.h"
#include "testing/support/eventually.h"

namespace mw::middleware::skf {
namespace {

using namespace skf::testing;
using namespace std::chrono_literals;

// Collects what the subscriber receives, and on which threads.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<DevEvent> events;
  std::vector<std::thread::id> threads;

  SKFDriver::Subscriber Subscriber() {
    return [this](DevEvent ev) {
      std::lock_guard lk(mu);
      events.push_back(std::move(ev));
      threads.push_back(std::this_thread::get_id());
      cv.notify_all();
    };
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return events.size() >= n; });
  }
};

bool Eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 5s) {
  return mw::testing::support::Eventually(f, limit);
}

class DevEventWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStore();
    soft.Reset();
  }
  void TearDown() override {
    soft.Reset();
    ClearStore();
  }
  std::shared_ptr<SKFDriver> Load(bool debug = true) {
    auto d = SKFDriver::New("soft", "Soft Key", kSoftSkf, debug);
    EXPECT_TRUE(d) << d.error();
    return *d;
  }
  Controls soft;
};

TEST_F(DevEventWaitTest, PlugAndUnplugReachTheSubscriberAndStopIsClean) {
  MakeKey("K1");
  ASSERT_EQ(soft.Unplug("K1"), SAR_OK);
  soft.Reset();  // K1 is not a known device now
  auto d = Load();
  LogCapture logs;
  Inbox inbox;
  soft.ClearJournal();
  d->StartWaitRoutine(inbox.Subscriber());
  EXPECT_TRUE(d->WaitRoutineRunning());

  ASSERT_EQ(soft.Plug("K1"), SAR_OK);
  ASSERT_TRUE(inbox.WaitFor(1));
  ASSERT_EQ(soft.Unplug("K1"), SAR_OK);
  ASSERT_TRUE(inbox.WaitFor(2));
  {
    std::lock_guard lk(inbox.mu);
    EXPECT_EQ(inbox.events[0].DevName, "K1");
    EXPECT_EQ(inbox.events[0].Type, 1);
    EXPECT_EQ(inbox.events[1].DevName, "K1");
    EXPECT_EQ(inbox.events[1].Type, 2);
    for (auto id : inbox.threads) EXPECT_NE(id, std::this_thread::get_id());
  }

  // The loop is back in the key's wait (its third), so that the stop cancels a wait: stopped
  // between two waits, the loop ends without the cancelled wait's error checked below.
  ASSERT_TRUE(Eventually([&] { return soft.Calls("SKF_WaitForDevEvent").size() >= 3; }));
  auto start = std::chrono::steady_clock::now();
  d->StopWaitRoutine();
  EXPECT_TRUE(Eventually([&] { return !d->WaitRoutineRunning(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  d->Unload();
  EXPECT_EQ(d->Id(), 0);

  EXPECT_EQ(logs.With("SKF-soft StartWaitRoutine soft").size(), 1u);
  EXPECT_EQ(logs.With("[DEBUG] SKF soft WaitRoutineLoop Event type:1,dev:K1").size(), 1u);
  EXPECT_EQ(logs.With("[DEBUG] SKF soft WaitForDevEvent devName=K1,eventType=2").size(), 1u);
  EXPECT_EQ(logs.With("SKF-soft StopWaitRoutine soft").size(), 1u);
  EXPECT_EQ(logs.With("[DEBUG] SKF soft CancelWaitForDevEvent leave error: <nil>").size(), 1u);
  // The cancelled wait is reported as the library's error, then the loop ends.
  EXPECT_EQ(logs.With("SKF-soft [ERROR] funName=WaitRoutineLoop soft, error=").size(), 1u);
  EXPECT_EQ(logs.With("SKF-soft waitRoutineLoop softstopped.").size(), 1u);
  EXPECT_EQ(logs.With("[DEBUG] SKF soft WaitRoutineLoop soft End").size(), 1u);
}

TEST_F(DevEventWaitTest, EventsBackToBackGiveOverlappingSubscriberTasks) {
  MakeKey("A1");
  MakeKey("A2");
  soft.Unplug("A1");
  soft.Unplug("A2");
  soft.Reset();
  auto d = Load(false);
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  std::atomic<bool> overlapped{false};
  d->StartWaitRoutine([&](DevEvent) {
    std::unique_lock lk(mu);
    ++inside;
    cv.notify_all();
    // Each task waits for the other: only tasks that run at once both get through.
    if (cv.wait_for(lk, 5s, [&] { return inside >= 2; })) overlapped = true;
  });
  soft.Plug("A1");
  soft.Plug("A2");
  EXPECT_TRUE(Eventually([&] { return overlapped.load(); }));
  d->StopWaitRoutine();
  d->Unload();
}

TEST_F(DevEventWaitTest, DeviceNamesAreCutAtTheirTrailingZerosAndNeverReadPastTheBuffer) {
  auto d = Load(false);
  Bytes ten{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  Bytes tenZeros = ten;
  tenZeros.resize(20, 0);
  Bytes inner{'a', 0, 'b', 0, 0};
  Bytes full(256, 'x');
  Bytes over(300, 'y');
  struct Case {
    Bytes name;
    ULONG flags;
    std::string want;
  } cases[] = {
      {tenZeros, 0, "0123456789"},
      {inner, 0, std::string("a\0b", 3)},  // zeros before the last name byte stay
      {full, 0, std::string(256, 'x')},
      {Bytes(12, 0), 0, ""},
      {over, SOFTSKF_CANNED_OVERSTATE, std::string(256, 'y')},  // a length above 256
  };
  for (const auto& c : cases) {
    soft.Canned("SKF_WaitForDevEvent", c.name, c.flags);
    auto ev = d->WaitForDevEvent();
    ASSERT_TRUE(ev) << ev.error();
    EXPECT_EQ(ev->DevName, c.want);
    EXPECT_EQ(ev->Type, 1);
  }
  EXPECT_EQ(soft.Calls("SKF_WaitForDevEvent").back(), "SKF_WaitForDevEvent size=256");
  d->Unload();
}

TEST_F(DevEventWaitTest, AFailingWaitDoesNotSpinAndStopCutsThePause) {
  soft.Fault("SKF_WaitForDevEvent", SOFTSKF_FAIL_ALWAYS, SAR_DEVICE_REMOVED);
  auto d = Load(false);
  LogCapture logs;
  soft.ClearJournal();
  d->StartWaitRoutine([](DevEvent) {});
  std::this_thread::sleep_for(1500ms);
  size_t calls = soft.Calls("SKF_WaitForDevEvent").size();
  EXPECT_GE(calls, 1u);
  EXPECT_LE(calls, 3u);
  auto start = std::chrono::steady_clock::now();
  d->StopWaitRoutine();
  EXPECT_TRUE(Eventually([&] { return !d->WaitRoutineRunning(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // Each failed wait: the operation's error line and the loop's.
  EXPECT_EQ(logs.With("funName=WaitForDevEvent, error=设备驱动层返回错误:设备已移除").size(),
            calls);
  EXPECT_EQ(logs.With("funName=WaitRoutineLoop soft, error=设备驱动层返回错误:设备已移除").size(),
            calls);
  d->Unload();
}

TEST_F(DevEventWaitTest, ALibraryStillInsideItsWaitIsNotUnloadedUnderIt) {
  // The wait ignores the cancel and returns only after 1.5 s.
  soft.Fault("SKF_WaitForDevEvent", SOFTSKF_FAIL_ALWAYS, SAR_FAIL, 1500);
  auto d = Load();
  LogCapture logs;
  d->UnloadWaitTimeout = 200ms;
  int32_t id = d->Id();
  soft.ClearJournal();
  d->StartWaitRoutine([](DevEvent) {});
  // The thread is inside the wait once the key has seen the call.
  ASSERT_TRUE(Eventually([&] { return !soft.Calls("SKF_WaitForDevEvent").empty(); }));
  d->StopWaitRoutine();
  auto start = std::chrono::steady_clock::now();
  d->Unload();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(d->Id(), 0);
  EXPECT_EQ(logs.With("SKF-soft [ERROR] funName=Unload").size(), 1u);
  ULONG size = 0;
  // The slot still holds the library the thread is inside.
  EXPECT_EQ(native::enumDev(id, 1, nullptr, &size), SAR_OK);
  int32_t other = 0;
  ASSERT_EQ(native::loadSkf(kSoftSkf, &other), SAR_OK);
  EXPECT_NE(other, id);
  native::unloadSkf(other);

  // Once the wait returns, the loop ends and the slot is given back.
  EXPECT_TRUE(Eventually([&] { return !d->WaitRoutineRunning(); }));
  EXPECT_TRUE(Eventually([&] { return native::enumDev(id, 1, nullptr, &size) == SAR_FAIL; }));
  // The loop writes its line after it has given the slot back.
  const auto line = "[DEBUG] SKF soft Unload Unload id=" + std::to_string(id) + ", driverName=soft";
  EXPECT_TRUE(Eventually([&] { return !logs.With(line).empty(); }));
  EXPECT_EQ(logs.With(line).size(), 1u);
}

}  // namespace
}  // namespace mw::middleware::skf
