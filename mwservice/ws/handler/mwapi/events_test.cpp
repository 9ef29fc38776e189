// Event frames over real websocket connections: every open mw page gets them, pages of
// other services do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "mwservice/middleware/event.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/ws/handler/mwapi/events.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "softskf/store.h"

namespace mw::ws::handler::mwapi {

using namespace testing;  // NOLINT: the folder's test support
namespace {

using namespace std::chrono_literals;

class MwEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    middleware::ResetEventsForTesting();
    handler::mwapi::EventManager::WaitDeviceInsertAndRemove();
    handler::mwapi::EventManager::WaitDeviceDataChange();
    handler::mwapi::EventManager::WaitUser();
    handler::mwapi::EventManager::WaitReload();
  }
  void TearDown() override {
    middleware::WaitEventTasks();
    middleware::ResetEventsForTesting();
  }
};

void ExpectEvent(mw::testing::wsclient::MwPage& page, const std::string& name,
                 const std::string& data) {
  auto e = page.NextEvent();
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->name, name);
  EXPECT_EQ(e->data, data);
}

TEST_F(MwEvents, FiredEventsReachEveryMwPageAndNoOtherService) {
  testing::MwTestService mw;
  testing::MwTestService p11(service::ServiceId::P11);
  auto a = mw.Connect(), b = mw.Connect(), other = p11.Connect();
  ASSERT_TRUE(a && b && other);
  // The second page is listed once its first call has been answered.
  ASSERT_TRUE(b->Call("Digest", R"({"data":"x"})"));

  auto r = a->Call("FireEvent", R"({"name":"hello","object":"{\"a\":1}"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"ret":0})");
  const std::string user = R"({"deviceId":"","name":"hello","object":"{\"a\":1}"})";
  ExpectEvent(*a, "user", user);
  ExpectEvent(*b, "user", user);

  middleware::FireEvent(middleware::EventDeviceRemove, middleware::EventDataDevice{"KeyA", {}});
  ExpectEvent(*a, "removeDevice", R"({"deviceName":"KeyA","deviceId":""})");
  ExpectEvent(*b, "removeDevice", R"({"deviceName":"KeyA","deviceId":""})");
  middleware::FireEvent(middleware::EventReload, middleware::EventDataReload{1.5, false});
  ExpectEvent(*b, "reload", R"({"reloadDriver":false,"costTime":1.5})");
  middleware::FireEvent(
      middleware::EventDataChange,
      middleware::EventDataDataChange{"KeyA", {}, middleware::ChangeChangePin, "APP1"});
  ExpectEvent(*b, "dataUpdate",
              R"({"deviceName":"KeyA","deviceId":"","changeType":11,"object":"APP1"})");
  EXPECT_TRUE(other->NoEventWithin(300ms));
}

// The most threads the process had while it lived, sampled every few milliseconds.
class ThreadHighWater {
 public:
  ThreadHighWater()
      : sampler_([this] {
          while (!stop_) {
            most_ = std::max(most_.load(), Count());
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~ThreadHighWater() {
    stop_ = true;
    sampler_.join();
  }
  size_t Most() const { return most_; }
  static size_t Count() {
    namespace fs = std::filesystem;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> most_{0};
  std::thread sampler_;
};

TEST_F(MwEvents, APageThatStopsReadingHoldsBackNoEventAndNoThreads) {
  // Only a full queue may end the stopped page here, never the time limit.
  service::ServiceSettings st;
  st.connection.outFullLimit = 10min;
  testing::MwTestService mw(service::ServiceId::Mw, handler::mwapi::NewEnvironment(), st);
  auto listener = mw.Connect(), stopped = mw.Connect();
  ASSERT_TRUE(listener && stopped);
  ASSERT_TRUE(listener->Call("Digest", R"({"data":"x"})"));
  ASSERT_TRUE(stopped->Call("Digest", R"({"data":"x"})"));  // listed; it reads no more
  ThreadHighWater threads;

  // One event larger than the socket buffers stalls the stopped page's writes for good; the
  // small ones behind it then fill its queue.
  const std::string big(16 << 20, 'b');
  middleware::FireEvent(middleware::EventUser, middleware::EventDataUser{nullptr, "big", big});
  auto first = listener->NextEvent(30s);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->data == R"({"deviceId":"","name":"big","object":")" + big + R"("})");
  const int kSmall = 1500;
  for (int i = 0; i < kSmall; ++i) {
    ASSERT_TRUE(listener->Call("FireEvent", R"({"name":"e)" + std::to_string(i) + R"("})"));
  }
  for (int i = 0; i < kSmall; ++i) {
    auto e = listener->NextEvent(10s);
    ASSERT_TRUE(e) << "event " << i << ": " << e.error().message;
    ASSERT_EQ(e->data, R"({"deviceId":"","name":"e)" + std::to_string(i) + R"(","object":""})");
  }
  EXPECT_LT(threads.Most(), 64u);
  EXPECT_TRUE(stopped->Client().WaitClosed(10s));
}

TEST_F(MwEvents, FireEventNeedsANameAndAKnownDevice) {
  testing::MwTestService mw;
  auto a = mw.Connect();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->Call("FireEvent", ""), R"({"ret":-535822334,"msg":"参数格式错误"})");
  EXPECT_EQ(*a->Call("FireEvent", R"({"name":1})"), R"({"ret":-535822334,"msg":"参数格式错误"})");
  EXPECT_EQ(*a->Call("FireEvent", R"({"name":"x","deviceId":"KeyA-none"})"),
            R"({"ret":-1,"msg":"指定的设备不存在"})");
  EXPECT_TRUE(a->NoEventWithin(300ms));
}

// Keys made and removed in the soft key's store while the service runs, found by the
// driver's device-event wait.
class MwKeyEvents : public middleware::testing::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    handler::mwapi::EventManager::WaitDeviceInsertAndRemove();
  }
};

TEST_F(MwKeyEvents, InsertAndRemoveReachEveryMwPageAsEventFrames) {
  using namespace middleware::testing;
  AddSoftDriver("ev", "KeyE", "soft-e");
  Load();
  testing::MwTestService mw;
  testing::MwTestService p11(service::ServiceId::P11);
  auto a = mw.Connect(), b = mw.Connect(), c = mw.Connect(), other = p11.Connect();
  ASSERT_TRUE(a && b && c && other);
  for (auto* page : {a.get(), b.get(), c.get()}) {
    ASSERT_EQ(*page->Call("GetDevices"), R"({"ret":0,"devices":[]})");
  }
  ASSERT_TRUE(other->Client().Call("1|GetDevices|"));  // listed by its own service

  MakeKey("ev", "k1", {Sm2("C1")});
  // The exact frame: one text message, kind 2, the name, the object's keys in order.
  auto frame = a->Client().ReadFrame(10s);
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(frame->opcode, ws::Opcode::Text);
  EXPECT_TRUE(frame->fin);
  EXPECT_EQ(frame->payload, R"(2|insertDevice|{"deviceName":"KeyE","deviceId":"KeyE-k1"})");
  ExpectEvent(*b, "insertDevice", R"({"deviceName":"KeyE","deviceId":"KeyE-k1"})");
  ExpectEvent(*c, "insertDevice", R"({"deviceName":"KeyE","deviceId":"KeyE-k1"})");
  // The inserted key is listed and usable at once.
  EXPECT_EQ(*b->Call("GetDevices"),
            R"({"ret":0,"devices":[{"deviceId":"KeyE-k1","deviceName":"KeyE"}]})");

  // A page that has gone does not hold back the frames of the others.
  c.reset();
  ASSERT_TRUE(softskf::UnplugDevice(StoreOf("ev"), "k1"));
  frame = a->Client().ReadFrame(10s);
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(frame->payload, R"(2|removeDevice|{"deviceName":"KeyE","deviceId":""})");
  ExpectEvent(*b, "removeDevice", R"({"deviceName":"KeyE","deviceId":""})");
  EXPECT_EQ(*b->Call("GetDevices"), R"({"ret":0,"devices":[]})");
  EXPECT_TRUE(other->NoEventWithin(300ms));
  EXPECT_TRUE(a->NoEventWithin(100ms));
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
