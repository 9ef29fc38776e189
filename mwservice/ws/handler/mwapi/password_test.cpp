// PIN change with and without PINs, and the password policy round trip, over a real websocket
// connection on a soft key.
#include <gtest/gtest.h>

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using mw::ws::handler::mwapi::testing::MwTestService;

class RecordingChanger : public PasswordChanger {
 public:
  Status ChangePassword(const AppPtr& app, const ChangePasswordAttr& attr) override {
    seen.push_back(attr);
    return ChangePin(*app, kUserPin, "11112222");
  }
  std::vector<ChangePasswordAttr> seen;
};

class MwPassword : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
    MakeKey("na", "k1", {Sm2("C1")});
    Load();
  }
};

TEST_F(MwPassword, ChangeWithPinsOrThroughTheHook) {
  MwTestService svc;
  auto a = svc.Connect();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->Call("ChangePassword", ""), R"({"ret":-535822334,"msg":"参数格式错误"})");
  EXPECT_EQ(*a->Call("ChangePassword", "{}"), R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})");
  // The key holds two certificates, so the change names one.
  const std::string sn = GetCerts(CertKindSign).at(0)->Parsed().serialDecimal;
  const auto call = [&](const std::string& body) {
    auto r = a->Call("ChangePassword", R"({"sn":")" + sn + "\"," + body + "}");
    return r ? *r : r.error().message;
  };
  const std::string pin = kUserPin;
  auto wrong = call(R"("oldPassword":"00000000","newPassword":"22223333")");
  EXPECT_EQ(wrong.rfind(R"({"ret":-)", 0), 0u) << wrong;
  EXPECT_EQ(call(R"("oldPassword":")" + pin + R"(","newPassword":"22223333")"), R"({"ret":0})");
  auto login = a->Call("Login", R"({"password":"22223333"})");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->rfind(R"({"ret":0,)", 0), 0u) << *login;
  EXPECT_EQ(call(R"("oldPassword":"22223333","newPassword":")" + pin + "\""), R"({"ret":0})");

  // Without PINs the hook asks them, told the default limits or the page's attributes.
  EXPECT_EQ(call(R"("attr":null)"), R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})");
  auto hook = std::make_shared<RecordingChanger>();
  SetPasswordChanger(hook);
  EXPECT_EQ(call(R"("oldPassword":"")"), R"({"ret":0})");
  ASSERT_EQ(hook->seen.size(), 1u);
  EXPECT_EQ(hook->seen[0].MinPinLen, 6);
  EXPECT_EQ(hook->seen[0].MaxPinLen, 8);
  EXPECT_EQ(call(R"("oldPassword":"11112222","newPassword":")" + pin + "\""), R"({"ret":0})");
  EXPECT_EQ(call(R"("attr":{"minPinLen":4,"maxPinLen":12,"rule":2})"), R"({"ret":0})");
  ASSERT_EQ(hook->seen.size(), 2u);
  EXPECT_EQ(hook->seen[1].MinPinLen, 4);
  EXPECT_EQ(hook->seen[1].MaxPinLen, 12);
  EXPECT_EQ(hook->seen[1].Rule, 2);
}

TEST_F(MwPassword, PolicyRoundTripAndReset) {
  MwTestService svc;
  auto a = svc.Connect();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->Call("GetPasswordPolicy", "ignored"), R"({"ret":0,"policy":null})");
  EXPECT_EQ(*a->Call("SetPasswordPolicy", ""), R"({"ret":-535822334,"msg":"参数格式错误"})");
  const std::string policy =
      R"({"mustChangeDefault":false,"newNotEqualOld":true,"rule":{"rule":0,"minLength":4,)"
      R"("maxLength":10,"regexp":"","errorMessage":"","descriptions":["d"]}})";
  EXPECT_EQ(*a->Call("SetPasswordPolicy", R"({"policy":)" + policy + "}"), R"({"ret":0})");
  EXPECT_EQ(*a->Call("GetPasswordPolicy"), R"({"ret":0,"policy":)" + policy + "}");
  EXPECT_EQ(GetPinLengthLimits().Min, 4);
  EXPECT_EQ(GetPinLengthLimits().Max, 10);
  EXPECT_EQ(*a->Call("SetPasswordPolicy", "{}"), R"({"ret":0})");
  EXPECT_EQ(*a->Call("GetPasswordPolicy"), R"({"ret":0,"policy":null})");
  EXPECT_EQ(GetPinLengthLimits().Min, 6);
  EXPECT_EQ(GetPinLengthLimits().Max, 8);
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
