// The login methods over a real websocket connection, on a soft key: the counters they answer
// and the "user" frames every mw page receives.
#include <gtest/gtest.h>

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/ws/handler/mwapi/events.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace std::chrono_literals;
using namespace middleware;
using namespace middleware::testing;
using mw::ws::handler::mwapi::testing::MwTestService;

class MwLogin : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    EventManager::WaitUser();
    AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
    MakeKey("na", "k1", {Sm2("C1")});
    Load();
  }
};

void ExpectUser(mw::testing::wsclient::MwPage& page, const std::string& data) {
  auto e = page.NextEvent();
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->name, "user");
  EXPECT_EQ(e->data, data);
}

TEST_F(MwLogin, PinLoginCountersAndUserFramesOnEveryPage) {
  MwTestService svc;
  auto a = svc.Connect(), b = svc.Connect();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(b->Call("GetDevices"));
  const std::string notLogined =
      R"({"ret":0,"loginInfo":{"deviceId":"KeyA-k1","app":"APP1","isLogined":false}})";
  EXPECT_EQ(*a->Call("IsDeviceLogined", ""), notLogined);
  EXPECT_EQ(*a->Call("GetPasswordInfo", R"({"path":"KeyA-k1/APP1"})"),
            R"({"ret":0,"info":{"maxRetryCount":6,"remainRetryCount":6,"defaultPin":true}})");

  auto wrong = a->Call("Login", R"({"password":"00000000"})");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->rfind(R"({"ret":-)", 0), 0u) << *wrong;
  ExpectUser(*a, R"({"deviceId":"KeyA-k1","name":"wrong-password","object":"{\"retryTimes\":5}"})");
  ExpectUser(*b, R"({"deviceId":"KeyA-k1","name":"wrong-password","object":"{\"retryTimes\":5}"})");
  EXPECT_EQ(*a->Call("GetPasswordInfo", "{}"),
            R"({"ret":0,"info":{"maxRetryCount":6,"remainRetryCount":5,"defaultPin":true}})");

  auto ok = a->Call("Login", std::string(R"({"password":")") + kUserPin + "\"}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->find(R"({"ret":0,"retryTimes":)"), 0u) << *ok;
  ExpectUser(*a, R"({"deviceId":"KeyA-k1","name":"login","object":"APP1"})");
  ExpectUser(*b, R"({"deviceId":"KeyA-k1","name":"login","object":"APP1"})");
  EXPECT_EQ(*a->Call("IsDeviceLogined", R"({"app":"APP1"})"),
            R"({"ret":0,"loginInfo":{"deviceId":"KeyA-k1","app":"APP1","isLogined":true}})");
  // Logged in already and no PIN: nothing asked, retryTimes 0.
  auto again = a->Call("Login", "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find(R"({"ret":0,"retryTimes":0,"sn":")"), 0u) << *again;

  EXPECT_EQ(*a->Call("Logout", R"({"sn":"1"})"), R"({"ret":-1,"msg":"指定的证书不存在"})");
  EXPECT_EQ(*a->Call("Logout", ""), R"({"ret":0})");
  ExpectUser(*a, R"({"deviceId":"KeyA-k1","name":"logout","object":"APP1"})");
  ExpectUser(*b, R"({"deviceId":"KeyA-k1","name":"logout","object":"APP1"})");
  EXPECT_EQ(*a->Call("IsDeviceLogined", ""), notLogined);
  // Not logged in, no PIN, no login hook installed.
  EXPECT_EQ(a->Call("Login", "")->find(R"({"ret":-)"), 0u);
  EXPECT_EQ(*a->Call("GetPasswordInfo", ""), R"({"ret":-535822334,"msg":"参数格式错误"})");
}

TEST_F(MwLogin, DeviceLoginTriesNoPinWhenLoggedInAndLogoutReachesEveryKey) {
  MakeKey("na", "k2", {Sm2("C2")});
  ReloadDevices(false);
  MwTestService svc;
  auto a = svc.Connect();
  ASSERT_TRUE(a);
  const std::string pin = kUserPin;
  auto wrong = a->Call("LoginDevice", R"({"deviceId":"KeyA-k1","password":"00000000"})");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->rfind(R"({"ret":-)", 0), 0u) << *wrong;
  // Without a PIN and without the login hook.
  EXPECT_EQ(*a->Call("LoginDevice", R"({"deviceId":"KeyA-k1"})"),
            R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})");
  for (const char* id : {"KeyA-k1", "KeyA-k2"}) {
    EXPECT_EQ(*a->Call("LoginDevice", std::string(R"({"deviceId":")") + id +
                                          R"(","app":"APP1","password":")" + pin + "\"}"),
              R"({"ret":0})");
  }
  // Logged in: the wrong PIN is not tried.
  EXPECT_EQ(*a->Call("LoginDevice", R"({"deviceId":"KeyA-k1","password":"00000000"})"),
            R"({"ret":0})");
  EXPECT_EQ(*a->Call("GetPasswordInfo", R"({"path":"KeyA-k1/APP1"})"),
            R"({"ret":0,"info":{"maxRetryCount":6,"remainRetryCount":6,"defaultPin":true}})");
  EXPECT_EQ(*a->Call("LogoutDevice", R"({"deviceId":"KeyA-k1","app":"NOAPP"})"),
            R"({"ret":-1,"msg":"找不到指定的应用"})");
  EXPECT_EQ(*a->Call("LogoutDevice", ""), R"({"ret":0})");
  for (const char* id : {"KeyA-k1", "KeyA-k2"}) {
    auto r = a->Call("IsDeviceLogined", std::string(R"({"deviceId":")") + id + "\"}");
    ASSERT_TRUE(r);
    EXPECT_NE(r->find(R"("isLogined":false)"), std::string::npos) << *r;
  }
}

// The login hook types the PIN; the reply then says the dialog was used.
TEST_F(MwLogin, LoginThroughTheHookOnlyWhenNotLoggedIn) {
  auto hook = std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin);
  SetLoginer(hook);
  MwTestService svc;
  auto a = svc.Connect();
  ASSERT_TRUE(a);
  auto first = a->Call("Login", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->find(R"({"ret":0,"retryTimes":-1,"sn":")"), 0u) << *first;
  auto second = a->Call("Login", "{}");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->find(R"({"ret":0,"retryTimes":0,)"), 0u) << *second;
  EXPECT_EQ(hook->calls, 1);
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
