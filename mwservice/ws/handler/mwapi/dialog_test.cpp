// The choices and PIN dialogs of the mw methods over a real websocket connection: the default
// hooks of the service ask a scripted dialog, only when there is something to ask.
#include <gtest/gtest.h>

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using mw::testing::scripteddialog::ScopedDialog;
using mw::ws::handler::mwapi::testing::MwTestService;

class MwDialogs : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    ui::InstallUi();
    AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  }
  // A container with a signing certificate only.
  static ContainerSpec SignOnly(const std::string& name) {
    ContainerSpec c = Sm2(name);
    c.encUsage = std::nullopt;
    return c;
  }
  static std::string SnOf(const std::string& cn) {
    for (const auto& c : GetCerts(CertKindAll)) {
      if (c->GetSubjectItem(0).value_or("") == cn) return c->Parsed().serialDecimal;
    }
    return "";
  }
  ScopedDialog dialog_;
  MwTestService svc_;
};

TEST_F(MwDialogs, DeviceChooserOnlyAmongSeveral) {
  Load();
  auto page = svc_.Connect();
  ASSERT_TRUE(page);
  EXPECT_EQ(*page->Call("GetDeviceInfo", ""), R"({"ret":-535822331,"msg":"找不到对应的设备"})");
  MakeKey("na", "k1", {});
  ReloadDevices(false);
  auto one = page->Call("GetDeviceInfo", "{}");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rfind(R"({"ret":0,"deviceInfo":{"deviceId":"KeyA-k1",)", 0), 0u) << *one;
  EXPECT_TRUE(dialog_->Calls().empty());

  MakeKey("na", "k2", {});
  ReloadDevices(false);
  const std::string k2 = GetDevices().at(1)->GetDeviceId();
  dialog_->Answer("SelectDevice", 1);
  auto chosen = page->Call("GetDeviceInfo", "");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->rfind(R"({"ret":0,"deviceInfo":{"deviceId":")" + k2 + "\"", 0), 0u) << *chosen;
  ASSERT_EQ(dialog_->Calls().size(), 1u);
  EXPECT_EQ(dialog_->Calls()[0].Op, "SelectDevice");
  // The rows tell the two keys of one driver apart; the page's data keep the driver's name.
  EXPECT_EQ(dialog_->Calls()[0].Names,
            (std::vector<std::string>{"KeyA (序列号: SN-k1)", "KeyA (序列号: SN-k2)"}));

  const std::string cancelled = R"({"ret":-1,"msg":"用户取消操作"})";
  dialog_->Answer("SelectDevice", -1);
  EXPECT_EQ(*page->Call("GetDeviceInfo", ""), cancelled);
  dialog_->Answer("SelectDevice", -1);
  EXPECT_EQ(*page->Call("SelectDevice", ""), cancelled);
  dialog_->Answer("SelectDevice", -1);
  EXPECT_EQ(*page->Call("LoginDevice", R"({"password":"12345678"})"), cancelled);
  // A named device, or none left by the filter, asks nothing.
  EXPECT_EQ(page->Call("GetDeviceInfo", R"({"deviceId":")" + k2 + "\"}")->rfind(R"({"ret":0,)", 0),
            0u);
  EXPECT_EQ(*page->Call("SelectDevice", R"({"excludeFilter":["KeyA"]})"),
            R"({"ret":-535822331,"msg":"找不到对应的设备"})");
  EXPECT_EQ(dialog_->Calls().size(), 4u);
  EXPECT_EQ(dialog_->Pending(), 0u);
}

TEST_F(MwDialogs, CertificateChooserAndPinDialogOfLogin) {
  MakeKey("na", "k1", {SignOnly("C1")});
  Load();
  auto page = svc_.Connect();
  ASSERT_TRUE(page);
  // One certificate: no choice, only the PIN dialog, whose cancel text comes back unchanged.
  dialog_->Refuse("LoginCert", "取消操作");
  EXPECT_EQ(*page->Call("Login", ""), R"({"ret":-1,"msg":"取消操作"})");
  ASSERT_EQ(dialog_->Calls().size(), 1u);
  EXPECT_EQ(dialog_->Calls()[0].Name, CnOf("k1", "C1", true));
  EXPECT_EQ(dialog_->Calls()[0].Password, (common::ui::PasswordParam{6, 6, 6, 8}));

  MakeKey("na", "k2", {SignOnly("C2")});
  ReloadDevices(false);
  std::vector<std::string> names;
  for (const auto& c : GetCerts(CertKindSign)) names.push_back(c->GetSubjectItem(0).value_or(""));
  ASSERT_EQ(names.size(), 2u);
  dialog_->Answer("SelectCert", -1);
  EXPECT_EQ(*page->Call("Login", "{}"), R"({"ret":-1,"msg":"用户取消操作"})");
  EXPECT_EQ(dialog_->Calls().at(1).Names, names);

  dialog_->Answer("SelectCert", 1);
  dialog_->Answer("LoginCert", kUserPin);
  auto ok = page->Call("Login", "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, R"({"ret":0,"retryTimes":-1,"sn":")" + SnOf(names[1]) + "\"}");
  ASSERT_EQ(dialog_->Calls().size(), 4u);
  EXPECT_EQ(dialog_->Calls()[3].Name, names[1]);
  // Logged in now: the chooser still picks, no PIN is asked.
  dialog_->Answer("SelectCert", 1);
  EXPECT_EQ(*page->Call("Login", ""), R"({"ret":0,"retryTimes":0,"sn":")" + SnOf(names[1]) + "\"}");
  EXPECT_EQ(dialog_->Calls().size(), 5u);
  EXPECT_EQ(dialog_->Pending(), 0u);
}

TEST_F(MwDialogs, ChangePasswordOfALockedKeySaysSoWithoutThePinDialog) {
  MakeKey("na", "k1", {SignOnly("C1")});
  MakeKey("na", "k2", {SignOnly("C2")});
  Load();
  for (const auto& device : GetDevices()) {
    auto app = device->GetApps().at(0);
    for (int i = 0; i < 6; ++i) ASSERT_FALSE(Login(*app, "00000000"));
  }
  auto page = svc_.Connect();
  ASSERT_TRUE(page);
  // The chooser finds the key; its locked PIN is said at once, no PIN-change dialog opens.
  dialog_->Answer("SelectCert", 1);
  EXPECT_EQ(*page->Call("ChangePassword", "{}"), R"({"ret":-1,"msg":"设备密码已锁死"})");
  EXPECT_EQ(*page->Call("ChangePassword", R"({"sn":")" + SnOf(CnOf("k1", "C1", true)) + R"("})"),
            R"({"ret":-1,"msg":"设备密码已锁死"})");
  ASSERT_EQ(dialog_->Calls().size(), 1u);
  EXPECT_EQ(dialog_->Calls()[0].Op, "SelectCert");
  EXPECT_EQ(dialog_->Pending(), 0u);
}

TEST_F(MwDialogs, ChangePasswordWithoutPinsAsksTheChangeDialog) {
  MakeKey("na", "k1", {SignOnly("C1")});
  Load();
  auto page = svc_.Connect();
  ASSERT_TRUE(page);
  dialog_->Refuse("ChangePasswordDevice", "取消操作");
  EXPECT_EQ(*page->Call("ChangePassword", "{}"), R"({"ret":-1,"msg":"取消操作"})");
  ASSERT_EQ(dialog_->Calls().size(), 1u);
  EXPECT_EQ(dialog_->Calls()[0].Name, "KeyA");
  const auto told = dialog_->Calls()[0].Change;
  EXPECT_EQ(told.MaxRetryCount, 6);
  EXPECT_EQ(told.RetryCount, 6);
  EXPECT_EQ(told.MinPINLen, 6);
  EXPECT_EQ(told.MaxPINLen, 8);
  EXPECT_EQ(told.Reason, 1);  // still the default PIN

  // A wrong old PIN typed into the dialog is the key's refusal; the right one changes it.
  dialog_->Answer("ChangePasswordDevice",
                  {{"oldPassword", "00000000"}, {"newPassword", "11112222"}});
  auto wrong = page->Call("ChangePassword", R"({"attr":{"minPinLen":4,"rule":1}})");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->rfind(R"({"ret":-)", 0), 0u) << *wrong;
  EXPECT_EQ(dialog_->Calls().at(1).Change.MinPINLen, 4);
  EXPECT_EQ(dialog_->Calls().at(1).Change.MaxPINLen, 8);  // 0: the current limit
  EXPECT_EQ(dialog_->Calls().at(1).Change.Rule, 1);
  EXPECT_EQ(dialog_->Calls().at(1).Change.RetryCount, 6);
  dialog_->Answer("ChangePasswordDevice", {{"oldPassword", kUserPin}, {"newPassword", "11112222"}});
  EXPECT_EQ(*page->Call("ChangePassword", R"({"oldPassword":"","newPassword":""})"),
            R"({"ret":0})");
  EXPECT_EQ(dialog_->Calls().at(2).Change.RetryCount, 5);
  auto login = page->Call("Login", R"({"password":"11112222"})");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->rfind(R"({"ret":0,)", 0), 0u) << *login;
  EXPECT_EQ(dialog_->Pending(), 0u);
}

// A driver of a device type whose keys forget a login: the key is asked before a login is
// taken as done, so the PIN dialog comes again once the key has forgotten it.
TEST_F(MwDialogs, KeyThatForgotItsLoginIsAskedForThePinAgain) {
  AddSoftDriver("lm", "KelmoCA数字证书设备-LM", "soft-lm", "libsoftskf.so", true);
  MakeKey("lm", "k1", {SignOnly("C1")});
  Load();
  auto page = svc_.Connect();
  ASSERT_TRUE(page);
  const std::string withPin = std::string(R"({"password":")") + kUserPin + "\"}";
  auto logined = [&] {
    auto r = page->Call("IsDeviceLogined", "");
    return r && r->find(R"("isLogined":true)") != std::string::npos;
  };
  ASSERT_EQ(*page->Call("LoginDevice", withPin), R"({"ret":0})");
  EXPECT_TRUE(logined());
  ForgetLogins("lm", "k1");
  EXPECT_FALSE(logined());

  ASSERT_EQ(*page->Call("LoginDevice", withPin), R"({"ret":0})");
  ForgetLogins("lm", "k1");
  dialog_->Answer("LoginCert", kUserPin);
  auto login = page->Call("Login", "");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->rfind(R"({"ret":0,"retryTimes":-1,)", 0), 0u) << *login;

  ForgetLogins("lm", "k1");
  dialog_->Answer("LoginDevice", kUserPin);
  EXPECT_EQ(*page->Call("LoginDevice", ""), R"({"ret":0})");
  EXPECT_TRUE(logined());
  EXPECT_EQ(dialog_->Calls().size(), 2u);
  EXPECT_EQ(dialog_->Pending(), 0u);
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
