#include "mwservice/seal/ui/seal_ui.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/middleware/skf/skf_error.h"
#include "mwservice/middleware/soft_key_test_support.h"
#include "mwservice/seal/context/seal_env_test_support.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::seal::ui {
namespace {

using namespace middleware::testing;  // NOLINT: the soft key fixture
using testing::scripteddialog::ScopedDialog;
namespace cui = common::ui;

context::SealItem Item(const std::string& sn, middleware::CertPtr cert = nullptr) {
  context::SealItem i;
  i.SealSn = sn;
  i.SealName = "章" + sn;
  i.Cert = std::move(cert);
  return i;
}

class SealUiTest : public SoftKeyTest {
 protected:
  // The certificates of a new key K1 holding Alice's one.
  void AliceKey(std::vector<middleware::CertPtr>& certs) {
    MakeKeyWithCerts("K1", {"Alice"});
    auto dev = Open("K1");
    ASSERT_TRUE(dev);
    certs = dev->GetCerts(middleware::CertKindAll);
    ASSERT_EQ(certs.size(), 1u);
    ASSERT_TRUE(certs[0]->GetApp());
  }
};

TEST_F(SealUiTest, SealChoiceShowsNamesInListOrder) {
  ScopedDialog dialog;
  DefaultSealSelect select;
  EXPECT_EQ(select.Select({}).error().What(), "没有找到印章");
  auto one = select.Select({Item("1")});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->SealSn, "1");
  EXPECT_TRUE(dialog->Calls().empty());

  const std::vector<context::SealItem> three{Item("1"), Item("2"), Item("3")};
  dialog->Answer("SelectSeal", 2);
  auto chosen = select.Select(three);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->SealSn, "3");
  EXPECT_EQ(dialog->Calls().at(0).Names, (std::vector<std::string>{"章1", "章2", "章3"}));

  // A cancel comes back unchanged; a position off the list selects nothing.
  dialog->Refuse("SelectSeal", cui::kUserCancel);
  EXPECT_EQ(select.Select(three).error().What(), "用户取消操作");
  dialog->Answer("SelectSeal", 3);
  EXPECT_FALSE(select.Select(three));
  dialog->Answer("SelectSeal", -1);
  EXPECT_FALSE(select.Select(three));
}

TEST_F(SealUiTest, PinDialogLogsTheSealsKeyIn) {
  ScopedDialog dialog;
  std::vector<middleware::CertPtr> certs;
  ASSERT_NO_FATAL_FAILURE(AliceKey(certs));
  auto app = certs[0]->GetApp();
  middleware::SetPasswordPolicyManager(middleware::PasswordPolicy{
      .Rule = middleware::PasswordRule{.MinLength = 4, .MaxLength = 12}});

  DefaultSealLogin login;
  dialog->Refuse("LoginSeal", cui::kUserCancel);
  EXPECT_EQ(login.Login(Item("9", certs[0])).error().What(), "用户取消操作");
  EXPECT_FALSE(app->IsLogined());

  dialog->Answer("LoginSeal", kUserPin);
  ASSERT_TRUE(login.Login(Item("9", certs[0])));
  EXPECT_TRUE(app->IsLogined());
  auto call = dialog->Calls().at(1);
  EXPECT_EQ(call.Name, "章9");
  EXPECT_EQ(call.Password, (cui::PasswordParam{6, 6, 4, 12}));

  // A plug-in seal has no key to log in to; no dialog is shown.
  EXPECT_FALSE(login.Login(Item("p")));
  EXPECT_EQ(dialog->Calls().size(), 2u);
}

// A seal whose key has no tries left is locked: its login is answered so at once, and no
// PIN dialog is shown that no PIN could pass.
TEST_F(SealUiTest, ALockedSealKeyAsksForNoPin) {
  ScopedDialog dialog;
  std::vector<middleware::CertPtr> certs;
  ASSERT_NO_FATAL_FAILURE(AliceKey(certs));
  auto app = certs[0]->GetApp();
  uint32_t left = 99;
  for (int i = 0; i < 6; ++i) (void)middleware::Login(*app, "00000000", &left);
  ASSERT_EQ(left, 0u);

  dialog->Answer("LoginSeal", kUserPin);
  auto st = DefaultSealLogin().Login(Item("9", certs[0]));
  ASSERT_FALSE(st);
  EXPECT_EQ(mw::middleware::skf::SkfCode(st.error()), SAR_PIN_LOCKED);
  EXPECT_EQ(st.error().What(), "设备密码已锁死");
  EXPECT_TRUE(dialog->Calls().empty());
  EXPECT_FALSE(app->IsLogined());
}

// The service's start-up relies on this one call for the seal dialogs: without it a seal
// choice or a seal key's login would have no one to ask.
TEST(SealUi, InstallFillsBothHooks) {
  context::ScopedSealEnv empty;
  InstallUi();
  EXPECT_NE(dynamic_cast<DefaultSealSelect*>(context::GetSelector().get()), nullptr);
  EXPECT_NE(dynamic_cast<DefaultSealLogin*>(context::GetSealLoginer().get()), nullptr);
}

}  // namespace
}  // namespace mw::seal::ui
