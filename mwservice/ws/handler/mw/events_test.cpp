// Event frames over real websocket connections: every open mw page gets them, pages of
// other services do not.
#include <gtest/gtest.h>

#include "mwservice/middleware/event.h"
#include "mwservice/ws/handler/mw/events.h"
#include "mwservice/ws/handler/mw/mw_test_service.h"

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

}  // namespace
}  // namespace mw::testing
