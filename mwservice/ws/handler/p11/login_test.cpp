// The p11 login and PIN methods over a real websocket connection, on soft keys with
// DEZU_ECC_APP, the PIN dialogs answered by the scripted dialog.
#include "mwservice/ws/handler/p11/login.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/handler/p11/p11_test_support.h"

namespace mw::ws::handler::p11::testing {
namespace login_test {

using middleware::testing::kUserPin;

constexpr char kParamError[] = R"({"ret":-535822334,"msg":"参数格式错误"})";
constexpr char kNoUi[] = R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})";
constexpr char kOk[] = R"({"ret":0})";

class P11Login : public P11KeyTest {
 protected:
  // The reply text, or the transport's error.
  static std::string Ask(mw::testing::wsclient::MwPage& page, std::string_view method,
                         const std::string& param) {
    auto r = page.Call(method, param);
    return r ? *r : "call failed: " + r.error().message;
  }
  middleware::AppPtr EccApp(const std::string& dev) {
    auto device = Find(dev);
    if (!device) return nullptr;
    auto app = device->GetApp(kP11App);
    EXPECT_TRUE(app);
    return app ? *app : nullptr;
  }
  uint32_t Remaining(const std::string& dev) {
    auto info = middleware::GetPinInfo(*EccApp(dev));
    EXPECT_TRUE(info);
    return info ? info->RemainRetryCount : 99;
  }
  std::vector<std::string> DialogOps() const {
    std::vector<std::string> ops;
    for (const auto& c : dialog_->Calls()) ops.push_back(c.Op + ":" + c.Name);
    return ops;
  }
};

// Whatever keeps Login and UILogin from their certificate, here a cancelled choice, they log
// in DEZU_ECC_APP of the only device without asking for it; Logout gives the failure back.
TEST_F(P11Login, LoginAndUILoginFallBackToTheOnlyDeviceButLogoutDoesNot) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 one"}, {"C1", "p11 two"}});
  Load();
  P11TestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);

  dialog_->Refuse("SelectCert", "用户取消");
  EXPECT_EQ(Ask(*page, "Login", std::string(R"({"pin":")") + kUserPin + "\"}"), kOk);
  EXPECT_TRUE(EccApp("k1")->IsLogined());
  EXPECT_EQ(Ask(*page, "KLDeviceLogout", R"({"deviceSN":"SN-k1"})"), kOk);
  EXPECT_FALSE(EccApp("k1")->IsLogined());

  dialog_->Refuse("SelectCert", "用户取消");
  dialog_->Answer("LoginDevice", kUserPin);
  EXPECT_EQ(Ask(*page, "UILogin", ""), kOk);
  EXPECT_TRUE(EccApp("k1")->IsLogined());

  dialog_->Refuse("SelectCert", "用户取消");
  EXPECT_EQ(Ask(*page, "Logout", ""), R"({"ret":-1,"msg":"用户取消"})");
  EXPECT_TRUE(EccApp("k1")->IsLogined());
  EXPECT_EQ(DialogOps(), (std::vector<std::string>{"SelectCert:", "SelectCert:", "LoginDevice:KeyA",
                                                   "SelectCert:"}));
  EXPECT_EQ(dialog_->Pending(), 0u);
}

// A key without certificates: the same fallback, and Logout answers that there is none.
TEST_F(P11Login, WithoutCertificatesLogoutAnswersTheChoiceError) {
  MakeP11Key("a", "KeyA", "k1", {});
  Load();
  P11TestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  EXPECT_EQ(Ask(*page, "Logout", ""), R"({"ret":-1,"msg":"没有找到证书"})");
  EXPECT_EQ(Ask(*page, "Login", std::string(R"({"PIN":")") + kUserPin + "\"}"), kOk);
  EXPECT_TRUE(EccApp("k1")->IsLogined());
  EXPECT_EQ(Ask(*page, "Logout", ""), R"({"ret":-1,"msg":"没有找到证书"})");
  EXPECT_TRUE(EccApp("k1")->IsLogined());
  EXPECT_TRUE(dialog_->Calls().empty());
}

// Every PIN login reaches the key's counter; an empty PIN is refused by the key for its
// length and costs no try; the right PIN gives all tries back. No PIN is in the log.
TEST_F(P11Login, WrongPinsCountDownAndNoPinReachesTheLog) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 signer", "1a2b"}});
  Load();
  P11TestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string wrong = R"({"ret":-1,"msg":"设备密码错误"})";
  const std::string tooShort = R"({"ret":-1,"msg":"设备驱动层返回错误:设备密码长度错误"})";
  struct Case {
    const char* method;
    std::string param;
    std::string reply;
    uint32_t remaining;
  };
  const Case cases[] = {
      {"KLDeviceLogin", R"({"deviceSN":"SN-k1","pin":"90000001"})", wrong, 5},
      {"Login", R"({"pin":"90000002"})", wrong, 4},
      {"KLCertLogin", R"({"certSN":"1a2b","pin":"90000003"})", wrong, 3},
      {"UnUICertLogin", R"({"certSN":"1a2b","password":"90000004"})", wrong, 2},
      {"Login", "{}", tooShort, 2},
      {"Login", R"({"pin":""})", tooShort, 2},
      {"UnUICertLogin", R"({"certSN":"1a2b","password":""})", tooShort, 2},
      {"KLCertLogin", std::string(R"({"certSN":"1a2b","pin":")") + kUserPin + "\"}", kOk, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(*page, c.method, c.param), c.reply) << c.method << " " << c.param;
    EXPECT_EQ(Remaining("k1"), c.remaining) << c.method << " " << c.param;
  }
  EXPECT_EQ(Ask(*page, "IsCertLogined", R"({"cn":"p11 signer"})"), R"({"ret":0,"result":true})");
  EXPECT_EQ(Ask(*page, "UnUICertLogout", R"({"certSN":"1a2b"})"), kOk);
  EXPECT_EQ(Ask(*page, "IsCertLogined", R"({"cn":"p11 signer"})"), R"({"ret":0,"result":false})");
  EXPECT_EQ(Ask(*page, "UnUICertLogin",
                std::string(R"({"certSN":"1a2b","password":")") + kUserPin + "\"}"),
            kOk);
  EXPECT_EQ(Ask(*page, "KLCertLogout", R"({"certSN":"1a2b"})"), kOk);
  EXPECT_EQ(Ask(*page, "IsCertLogined", R"({"cn":"p11 signer"})"), R"({"ret":0,"result":false})");

  // The frames were logged, their PINs masked (an empty one shows nothing to mask).
  EXPECT_EQ(LogLines(R"("pin":"**********")"), 4u);
  EXPECT_EQ(LogLines(R"("password":"**********")"), 2u);
  for (const char* pin : {kUserPin, "90000001", "90000002", "90000003", "90000004"}) {
    EXPECT_EQ(LogLines(pin), 0u) << pin;
  }
}

// The PIN-change dialogs never see the PINs of the request; they get no rule of the page
// and show the current length limits.
TEST_F(P11Login, PinChangesThroughTheDialogIgnoreGivenPins) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 signer"}});
  Load();
  P11TestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const auto loginWith = [&](const std::string& pin) {
    return Ask(*page, "KLDeviceLogin", R"({"deviceSN":"SN-k1","pin":")" + pin + "\"}");
  };

  dialog_->Answer("ChangePasswordDevice", {{"oldPassword", kUserPin}, {"newPassword", "24681357"}});
  EXPECT_EQ(
      Ask(*page, "UIChangePIN", R"({"oldpin":"11110000","newpin":"22220000","deviceid":"SN-k1"})"),
      kOk);
  ASSERT_EQ(dialog_->Calls().size(), 1u);
  const auto call = dialog_->Calls().front();
  EXPECT_EQ(call.Name, "KeyA");
  EXPECT_EQ(call.Change, (common::ui::ChangePasswordParam{.MaxRetryCount = 6,
                                                          .RetryCount = 6,
                                                          .MinPINLen = 6,
                                                          .MaxPINLen = 8,
                                                          .NewNotEqualOld = false,
                                                          .Rule = 0,
                                                          .Reason = call.Change.Reason,
                                                          .Regexp = "",
                                                          .ErrorMessage = ""}));
  EXPECT_EQ(loginWith("22220000"), R"({"ret":-1,"msg":"设备密码错误"})");
  EXPECT_EQ(loginWith("24681357"), kOk);

  // Without deviceid: the kept device, the only one here.
  dialog_->Answer("ChangePasswordDevice",
                  {{"oldPassword", "24681357"}, {"newPassword", "13572468"}});
  EXPECT_EQ(Ask(*page, "UIChangePIN", "{}"), kOk);
  EXPECT_EQ(loginWith("13572468"), kOk);
  dialog_->Answer("ChangePasswordDevice",
                  {{"oldPassword", "13572468"}, {"newPassword", "11223344"}});
  EXPECT_EQ(Ask(*page, "KLDeviceUIChangePIN", R"({"deviceSN":"SN-k1"})"), kOk);
  EXPECT_EQ(loginWith("11223344"), kOk);
  dialog_->Refuse("ChangePasswordDevice", "取消操作");
  EXPECT_EQ(Ask(*page, "KLDeviceUIChangePIN", R"({"deviceSN":"SN-k1"})"),
            R"({"ret":-1,"msg":"取消操作"})");

  // The plain changes take the PINs of the request.
  EXPECT_EQ(Ask(*page, "ChangePIN", R"({"oldpin":"11223344","newpin":"55667788"})"), kOk);
  EXPECT_EQ(
      Ask(*page, "KLDeviceChangePIN",
          std::string(R"({"deviceSN":"SN-k1","oldPIN":"55667788","newPIN":")") + kUserPin + "\"}"),
      kOk);
  EXPECT_EQ(loginWith(kUserPin), kOk);
  EXPECT_EQ(dialog_->Calls().size(), 4u);
  EXPECT_EQ(LogLines(R"("oldPIN":"**********","newPIN":"**********")"), 1u);
  for (const char* pin : {kUserPin, "11110000", "22220000", "24681357", "55667788"}) {
    EXPECT_EQ(LogLines(pin), 0u) << pin;
  }
}

TEST_F(P11Login, ErrorReplies) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 signer", "1a2b"}});
  // A key of another driver without DEZU_ECC_APP.
  KeyWith("b", "k2", {});
  Load();
  P11TestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string noDevice = R"({"ret":-1,"msg":"没有找到设备"})";
  struct Case {
    const char* method;
    const char* param;
    std::string reply;
  };
  const Case cases[] = {
      // Parameters are checked before anything else.
      {"KLDeviceLogin", R"({"deviceSN":"SN-none"})", kParamError},
      {"KLDeviceLogin", R"({"deviceSN":"SN-none","pin":""})", kParamError},
      {"KLDeviceLogin", R"({"pin":"12345678"})", kParamError},
      {"KLDeviceLogin", "", kParamError},
      {"Login", "", kParamError},
      {"Login", R"({"pin":12345678})", kParamError},
      {"KLDeviceUILogin", "{}", kParamError},
      {"KLDeviceChangePIN", R"({"deviceSN":"SN-k1","oldPIN":"12345678"})", kParamError},
      {"ChangePIN", R"({"oldpin":"12345678","deviceid":"SN-k1"})", kParamError},
      {"KLCertLogin", R"({"certSN":"1a2b"})", kParamError},
      {"KLCertUILogin", "{}", kParamError},
      {"IsCertOnline", "", kParamError},
      // Targets that are not there.
      {"KLDeviceLogin", R"({"deviceSN":"SN-none","pin":"12345678"})", noDevice},
      {"KLDeviceLogout", R"({"deviceSN":"sn-k1"})", noDevice},
      {"ChangePIN", R"({"oldpin":"12345678","newpin":"87654321","deviceid":"SN-none"})", noDevice},
      {"UIChangePIN", R"({"deviceid":"SN-none"})", noDevice},
      {"KLDeviceLogout", R"({"deviceSN":"SN-k2"})", R"({"ret":-1,"msg":"找不到指定的应用"})"},
      {"KLCertLogin", R"({"certSN":"1A2B","pin":"12345678"})", R"({"ret":-1,"msg":"找不到证书"})"},
      {"KLCertLogout", R"({"certSN":"1a2"})", R"({"ret":-1,"msg":"找不到证书"})"},
      {"UnUICertLogout", R"({"certSN":"1A2B"})", R"({"ret":-1,"msg":"找不到对应的证书"})"},
      {"UnUICertLogin", "{}", R"({"ret":-1,"msg":"找不到对应的证书"})"},
      {"IsCertLogined", R"({"cn":"nobody"})", R"({"ret":-1,"msg":"指定的证书不存在"})"},
      {"IsCertOnline", R"({"cn":"nobody"})", R"({"ret":0,"result":false})"},
      {"IsCertOnline", R"({"cn":"p11 signer"})", R"({"ret":0,"result":true})"},
      {"IsCertOnline", R"({"cn":"P11 signer"})", R"({"ret":0,"result":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(*page, c.method, c.param), c.reply) << c.method << " " << c.param;
  }
  EXPECT_EQ(Remaining("k1"), 6u);

  // No hooks: the UI methods say so.
  middleware::SetLoginer(nullptr);
  middleware::SetDeviceAppLoginer(nullptr);
  middleware::SetPasswordChanger(nullptr);
  EXPECT_EQ(Ask(*page, "KLCertUILogin", R"({"certSN":"1a2b"})"), kNoUi);
  EXPECT_EQ(Ask(*page, "KLDeviceUILogin", R"({"deviceSN":"SN-k1"})"), kNoUi);
  EXPECT_EQ(Ask(*page, "UIChangePIN", R"({"deviceid":"SN-k1"})"), kNoUi);
  EXPECT_EQ(Ask(*page, "KLDeviceUIChangePIN", R"({"deviceSN":"SN-k1"})"), kNoUi);
  EXPECT_TRUE(dialog_->Calls().empty());
}

}  // namespace login_test
}  // namespace mw::ws::handler::p11::testing
