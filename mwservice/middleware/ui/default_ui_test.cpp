#include "mwservice/middleware/ui/default_ui.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/middleware/skf/skf_error.h"
#include "mwservice/middleware/soft_key_test_support.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::middleware::ui {
namespace {

using namespace middleware::testing;  // NOLINT: the soft key fixture
using mw::testing::scripteddialog::ScopedDialog;
namespace cui = common::ui;

class DefaultUiTest : public SoftKeyTest {
 protected:
  std::vector<CertPtr> Certs(const std::string& key, const std::vector<std::string>& cns) {
    MakeKeyWithCerts(key, cns);
    auto dev = Open(key);
    return dev ? dev->GetCerts(CertKindAll) : std::vector<CertPtr>{};
  }
};

std::string CN(const CertPtr& c) { return c->GetSubjectItem(0).value_or(""); }

TEST_F(DefaultUiTest, CertificateChoice) {
  ScopedDialog dialog;
  DefaultCertSelect select;
  EXPECT_EQ(select.Select({}).error().message, "没有找到证书");

  auto certs = Certs("K1", {"Alice", "Bob", "Carol"});
  ASSERT_EQ(certs.size(), 3u);
  // One candidate is taken without asking.
  auto one = select.Select({certs[1]});
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, certs[1]);
  EXPECT_TRUE(dialog->Calls().empty());

  dialog->Answer("SelectCert", 2);
  auto chosen = select.Select(certs);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(CN(*chosen), "Carol");
  ASSERT_EQ(dialog->Calls().size(), 1u);
  EXPECT_EQ(dialog->Calls()[0].Names, (std::vector<std::string>{"Alice", "Bob", "Carol"}));

  // A cancel comes back unchanged; an index off the list selects nothing.
  dialog->Answer("SelectCert", -1);
  EXPECT_EQ(select.Select(certs).error().message, "用户取消操作");
  dialog->Answer("SelectCert", 3);
  EXPECT_FALSE(select.Select(certs));
}

// Rows of one name carry, in the dialog only, what tells them apart: the issuer when it
// differs, else the serial; a name of its own stays bare.
TEST_F(DefaultUiTest, CertificateRowsOfOneNameAreToldApart) {
  ScopedDialog dialog;
  DefaultCertSelect select;
  auto otherCa = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Other CA"}});
  ASSERT_TRUE(otherCa) << otherCa.error();
  MakeKeyWithCerts("K1", {"Signer", "Alice"});
  MakeKey("K2", {"Signer"}, {.ca = &*otherCa});
  MakeKeyWithCerts("K3", {"Alice"});
  std::vector<CertPtr> certs;
  for (const char* key : {"K1", "K2", "K3"}) {
    auto dev = Open(key);
    ASSERT_TRUE(dev);
    for (auto& c : dev->GetCerts(CertKindAll)) certs.push_back(c);
  }
  ASSERT_EQ(certs.size(), 4u);
  dialog->Answer("SelectCert", 3);
  auto chosen = select.Select(certs);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, certs[3]);
  const auto sn = [&](size_t i) { return certs[i]->Parsed().serialDecimal; };
  ASSERT_NE(sn(1), sn(3));
  EXPECT_EQ(
      dialog->Calls().at(0).Names,
      (std::vector<std::string>{"Signer (颁发者: Test CA)", "Alice (序列号: " + sn(1) + ")",
                                "Signer (颁发者: Other CA)", "Alice (序列号: " + sn(3) + ")"}));
  // What the page reads of a certificate is untouched.
  EXPECT_EQ(CN(certs[0]), "Signer");

  dialog->Answer("SelectCert", 0);
  ASSERT_TRUE(select.Select({certs[0], certs[3]}));
  EXPECT_EQ(dialog->Calls().at(1).Names, (std::vector<std::string>{"Signer", "Alice"}));
}

TEST_F(DefaultUiTest, DeviceChoiceShowsTheDriversNameAndTheSerialOfKeysOfOneDriver) {
  ScopedDialog dialog;
  DefaultDeviceSelect select;
  EXPECT_EQ(select.Select({}).error().message, "没有找到证书设备");
  MakeKeyWithCerts("K1", {});
  MakeKeyWithCerts("K2", {});
  auto k1 = Open("K1"), k2 = Open("K2");
  ASSERT_TRUE(k1 && k2);
  auto only = select.Select({k2});
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, k2);
  EXPECT_TRUE(dialog->Calls().empty());

  dialog->Answer("SelectDevice", 1);
  auto chosen = select.Select({k1, k2});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, k2);
  EXPECT_EQ(dialog->Calls().at(0).Names,
            (std::vector<std::string>{"SoftKey (序列号: SN-K1)", "SoftKey (序列号: SN-K2)"}));

  dialog->Refuse("SelectDevice", "对话框失败");
  EXPECT_EQ(select.Select({k1, k2}).error().message, "对话框失败");
}

TEST_F(DefaultUiTest, PinDialogIsToldTheCountersAndLimits) {
  ScopedDialog dialog;
  auto certs = Certs("K1", {"Alice"});
  ASSERT_EQ(certs.size(), 1u);
  auto app = certs[0]->GetApp();
  ASSERT_TRUE(app);
  ASSERT_FALSE(Login(*app, "00000000"));  // one try used
  SetPasswordPolicyManager(PasswordPolicy{.Rule = PasswordRule{.MinLength = 4, .MaxLength = 12}});

  dialog->Answer("LoginCert", kUserPin);
  DefaultLogin login;
  ASSERT_TRUE(login.Login(certs[0]));
  EXPECT_TRUE(app->IsLogined());
  auto call = dialog->Calls().at(0);
  EXPECT_EQ(call.Name, "Alice");
  EXPECT_EQ(call.Password, (cui::PasswordParam{6, 5, 4, 12}));

  // The device login names the driver; a cancel passes the dialog's text through.
  dialog->Refuse("LoginDevice", "取消操作");
  DefaultDeviceLogin deviceLogin;
  EXPECT_EQ(deviceLogin.Login(app).error().message, "取消操作");
  EXPECT_EQ(dialog->Calls().at(1).Name, "SoftKey");
  EXPECT_EQ(dialog->Calls().at(1).Password, (cui::PasswordParam{6, 6, 4, 12}));

  // A wrong PIN from the dialog is the key's answer.
  dialog->Answer("LoginDevice", "00000000");
  EXPECT_EQ(skf::SkfCode(deviceLogin.Login(app).error()), SAR_PIN_INCORRECT);
}

TEST_F(DefaultUiTest, PinChangeDialog) {
  ScopedDialog dialog;
  MakeKeyWithCerts("K1", {}, /*defaultPin=*/true);
  auto app = OpenApp("K1");
  ASSERT_TRUE(app);
  DefaultPasswordChange change;

  dialog->Answer("ChangePasswordDevice", {{"oldPassword", kUserPin}, {"newPassword", "24681357"}});
  ChangePasswordAttr attr{.NewNotEqualOld = true, .Rule = 1, .Regexp = "^2", .ErrorMessage = "e"};
  ASSERT_TRUE(change.ChangePassword(app, attr));
  auto call = dialog->Calls().at(0);
  EXPECT_EQ(call.Name, "SoftKey");
  EXPECT_EQ(call.Change, (cui::ChangePasswordParam{.MaxRetryCount = 6,
                                                   .RetryCount = 6,
                                                   .MinPINLen = 6,
                                                   .MaxPINLen = 8,
                                                   .NewNotEqualOld = true,
                                                   .Rule = 1,
                                                   .Reason = 1,
                                                   .Regexp = "^2",
                                                   .ErrorMessage = "e"}));
  EXPECT_TRUE(Login(*app, "24681357"));

  // No longer the default PIN; the page's limits win over the process-wide ones.
  dialog->Refuse("ChangePasswordDevice", "取消操作");
  EXPECT_EQ(change.ChangePassword(app, {.MaxPinLen = 16, .MinPinLen = 8}).error().message,
            "取消操作");
  EXPECT_EQ(dialog->Calls().at(1).Change.Reason, 0);
  EXPECT_EQ(dialog->Calls().at(1).Change.MinPINLen, 8);
  EXPECT_EQ(dialog->Calls().at(1).Change.MaxPINLen, 16);

  // The policy refuses before the key is asked.
  SetPasswordPolicyManager(PasswordPolicy{.NewNotEqualOld = true});
  dialog->Answer("ChangePasswordDevice",
                 {{"oldPassword", "24681357"}, {"newPassword", "24681357"}});
  EXPECT_EQ(change.ChangePassword(app, {}).error().message, "新密码不能和旧密码相同");
}

TEST_F(DefaultUiTest, LockedKeyIsToldWithoutAnyPinDialog) {
  ScopedDialog dialog;
  MakeKeyWithCerts("K1", {"Alice"});
  auto app = OpenApp("K1");
  ASSERT_TRUE(app);
  for (int i = 0; i < 6; ++i) ASSERT_FALSE(Login(*app, "00000000"));
  const std::string locked = skf::SkfError(SAR_PIN_LOCKED).ToError().message;
  EXPECT_EQ(locked, "设备密码已锁死");
  DefaultPasswordChange change;
  EXPECT_EQ(change.ChangePassword(app, {}).error().message, locked);
  DefaultDeviceLogin login;
  EXPECT_EQ(login.Login(app).error().message, locked);
  EXPECT_TRUE(dialog->Calls().empty());
}

TEST_F(DefaultUiTest, InstalledHooksAskTheCurrentDialog) {
  InstallUi();
  MakeKeyWithCerts("K1", {"Alice"});
  auto app = OpenApp("K1");
  ASSERT_TRUE(app);
  auto container = app->GetContainers().at(0);
  {
    // No dialog at all: the same error as no hook.
    cui::SetCurrentDialog(nullptr);
    EXPECT_EQ(MustLogin(*container).error(), MError(ErrNoUi));
  }
  ScopedDialog dialog;
  dialog->Answer("LoginDevice", kUserPin);
  ASSERT_TRUE(MustLogin(*container));
  EXPECT_TRUE(app->IsLogined());
  ASSERT_TRUE(Logout(*app));
  dialog->Answer("LoginCert", kUserPin);
  ASSERT_TRUE(RunCertLogin(container->GetCerts(CertKindAll).at(0)));
  EXPECT_TRUE(app->IsLogined());
  EXPECT_EQ(dialog->Pending(), 0u);
  EXPECT_EQ(dialog->Calls().at(1).Name, "Alice");
}

}  // namespace
}  // namespace mw::middleware::ui
