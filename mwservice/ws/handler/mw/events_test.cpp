// Event frames over real websocket connections: every open mw page gets them, pages of
// other services do not.
#include <gtest/gtest.h>

#include "mwservice/middleware/event.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/ws/handler/mw/events.h"
#include "mwservice/ws/handler/mw/mw_test_service.h"
#include "softskf/store.h"

namespace mw::testing {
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

void ExpectEvent(MwPage& page, const std::string& name, const std::string& data) {
  auto e = page.NextEvent();
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->name, name);
  EXPECT_EQ(e->data, data);
}

TEST_F(MwEvents, FiredEventsReachEveryMwPageAndNoOtherService) {
  MwTestService mw;
  MwTestService p11(service::ServiceId::P11);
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

TEST_F(MwEvents, FireEventNeedsANameAndAKnownDevice) {
  MwTestService mw;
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
  MwTestService mw;
  MwTestService p11(service::ServiceId::P11);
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
}  // namespace mw::testing
