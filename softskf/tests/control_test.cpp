// Test controls and the reduced builds.
#include <chrono>

#include "softskf/tests/softskf_test_support.h"

namespace softskf::tests {
namespace {

using namespace std::chrono_literals;

class ControlTest : public KeyTest {};

TEST_F(ControlTest, FaultFailsNCallsThenTheFunctionWorksAgain) {
  DEVHANDLE dev = Connect();
  HAPPLICATION app = OpenApp(dev);
  ASSERT_EQ(SKF(*lib_, SoftSKF_SetFault)("SKF_VerifyPIN", 2, SAR_FAIL, 0), SAR_OK);
  EXPECT_EQ(Login(app), SAR_FAIL);
  EXPECT_EQ(Login(app), SAR_FAIL);
  EXPECT_EQ(Login(app), SAR_OK);
  ULONG max = 0, remain = 0;
  BOOL def = FALSE;
  ASSERT_EQ(SKF(*lib_, SKF_GetPINInfo)(app, USER_TYPE, &max, &remain, &def), SAR_OK);
  EXPECT_EQ(remain, 6u) << "an injected failure does not reach the key";

  ASSERT_EQ(
      SKF(*lib_, SoftSKF_SetFault)("SKF_EnumDev", SOFTSKF_FAIL_ALWAYS, SAR_DEVICE_REMOVED, 50),
      SAR_OK);
  ULONG size = 0;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SKF(*lib_, SKF_EnumDev)(TRUE, nullptr, &size), SAR_DEVICE_REMOVED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  }
  ASSERT_EQ(SKF(*lib_, SoftSKF_ClearFaults)(), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_EnumDev)(TRUE, nullptr, &size), SAR_OK);
}

TEST_F(ControlTest, CannedOutputReplacesTheAnswer) {
  const char list[] = "FAKE1\0FAKE2\0";
  ASSERT_EQ(SKF(*lib_, SoftSKF_SetCannedOutput)("SKF_EnumDev", reinterpret_cast<const BYTE*>(list),
                                                sizeof list, 0),
            SAR_OK);
  char buf[64];
  ULONG size = sizeof buf;
  ASSERT_EQ(SKF(*lib_, SKF_EnumDev)(TRUE, buf, &size), SAR_OK);
  EXPECT_EQ(size, sizeof list);
  EXPECT_STREQ(buf + 6, "FAKE2");
  size = 4;
  EXPECT_EQ(SKF(*lib_, SKF_EnumDev)(TRUE, buf, &size), SAR_BUFFER_TOO_SMALL);

  // A library that overstates its output: fills what fits and reports more.
  ASSERT_EQ(SKF(*lib_, SoftSKF_SetCannedOutput)("SKF_EnumDev", reinterpret_cast<const BYTE*>(list),
                                                sizeof list, SOFTSKF_CANNED_OVERSTATE),
            SAR_OK);
  std::memset(buf, 'x', sizeof buf);
  size = 4;
  ASSERT_EQ(SKF(*lib_, SKF_EnumDev)(TRUE, buf, &size), SAR_OK);
  EXPECT_EQ(size, sizeof list);
  EXPECT_EQ(std::string(buf, 5), "FAKEx");

  ASSERT_EQ(SKF(*lib_, SoftSKF_SetCannedOutput)("SKF_EnumDev", nullptr, 0, 0), SAR_OK);
  size = sizeof buf;
  ASSERT_EQ(SKF(*lib_, SKF_EnumDev)(TRUE, buf, &size), SAR_OK);
  EXPECT_STREQ(buf, "KEY1");
}

TEST_F(ControlTest, JournalNamesCallsAndArgumentsButNoSecrets) {
  DEVHANDLE dev = Connect();
  HAPPLICATION app = OpenApp(dev);
  ASSERT_EQ(Login(app), SAR_OK);
  ULONG retry = 0;
  SKF(*lib_, SKF_ChangePIN)
  (app, USER_TYPE, const_cast<char*>(kUserPin), const_cast<char*>("55667788"), &retry);
  BYTE auth[16] = {};
  SKF(*lib_, SKF_DevAuth)(dev, auth, sizeof auth);
  std::string journal = Journal();
  EXPECT_NE(journal.find("SKF_ConnectDev name=KEY1\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("SKF_OpenApplication hDev=0x"), std::string::npos) << journal;
  EXPECT_NE(journal.find("SKF_VerifyPIN hApp=0x"), std::string::npos) << journal;
  EXPECT_NE(journal.find("type=1"), std::string::npos) << journal;
  EXPECT_NE(journal.find("SKF_DevAuth hDev=0x"), std::string::npos) << journal;
  EXPECT_EQ(journal.find(kUserPin), std::string::npos) << journal;
  EXPECT_EQ(journal.find("55667788"), std::string::npos) << journal;

  ASSERT_EQ(SKF(*lib_, SoftSKF_ClearJournal)(), SAR_OK);
  EXPECT_EQ(Journal(), "");
}

TEST_F(ControlTest, ResetForgetsHandlesLoginsAndFaults) {
  DEVHANDLE dev = Connect();
  HAPPLICATION app = OpenApp(dev);
  ASSERT_EQ(Login(app), SAR_OK);
  ASSERT_EQ(SKF(*lib_, SoftSKF_SetFault)("SKF_ConnectDev", 5, SAR_FAIL, 0), SAR_OK);
  ASSERT_EQ(SKF(*lib_, SoftSKF_Reset)(), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_ClearSecureState)(app), SAR_INVALIDHANDLEERR);
  HAPPLICATION app2 = OpenApp(Connect());
  HCONTAINER c = nullptr;
  EXPECT_EQ(SKF(*lib_, SKF_CreateContainer)(app2, const_cast<char*>("C"), &c),
            SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Journal().find("SKF_VerifyPIN"), std::string::npos);

  char path[512];
  ULONG len = sizeof path;
  ASSERT_EQ(SKF(*lib_, SoftSKF_GetStorePath)(path, &len), SAR_OK);
  EXPECT_EQ(std::string(path), root_);
}

TEST_F(ControlTest, ForgottenLoginKeepsHandlesButWantsThePinAgain) {
  DEVHANDLE dev = Connect();
  HAPPLICATION app = OpenApp(dev);
  ASSERT_EQ(Login(app), SAR_OK);
  ASSERT_EQ(SKF(*lib_, SoftSKF_ForgetLogins)("KEY1"), SAR_OK);
  HCONTAINER c = nullptr;
  EXPECT_EQ(SKF(*lib_, SKF_CreateContainer)(app, const_cast<char*>("C"), &c),
            SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(Login(app), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_CreateContainer)(app, const_cast<char*>("C"), &c), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SoftSKF_ForgetLogins)("NOKEY"), SAR_DEVICE_REMOVED);
  EXPECT_EQ(SKF(*lib_, SoftSKF_ForgetLogins)(nullptr), SAR_INVALIDPARAMERR);
}

TEST(ReducedBuilds, MissingExportsAreMissing) {
  TempDir dir;
  const char* vendor[] = {"SKF_PrvKeyDecrypt",
                          "SKF_RSAPrvKeyDecrypt",
                          "SKF_GenerateKey",
                          "SKF_ECCExportSessionKeyByHandle",
                          "SKF_RSAExportSessionKeyByHandle",
                          "SKF_RSADecrypt",
                          "SKF_Ex_GenRSAKeyPair",
                          "SKF_ImportEncryptCert",
                          "EPS_ImportSymmKey",
                          "EPS_WriteESealData",
                          "EPS_ReadESealData",
                          "EPS_Encrypt",
                          "EPS_Decrypt",
                          "EPS_Mac"};
  const char* wait[] = {"SKF_WaitForDevEvent", "SKF_CancelWaitForDevEvent"};
  Lib full(SOFTSKF_LIB, dir.path() + "/full", dir.path() + "/store");
  Lib novendor(SOFTSKF_LIB_NOVENDOR, dir.path() + "/novendor", dir.path() + "/store");
  Lib nowait(SOFTSKF_LIB_NOWAIT, dir.path() + "/nowait", dir.path() + "/store");
  ASSERT_TRUE(full.loaded() && novendor.loaded() && nowait.loaded());
  for (const char* name : vendor) {
    EXPECT_NE(full.Raw(name), nullptr) << name;
    EXPECT_EQ(novendor.Raw(name), nullptr) << name;
    EXPECT_NE(nowait.Raw(name), nullptr) << name;
  }
  for (const char* name : wait) {
    EXPECT_NE(full.Raw(name), nullptr) << name;
    EXPECT_NE(novendor.Raw(name), nullptr) << name;
    EXPECT_EQ(nowait.Raw(name), nullptr) << name;
  }
  for (const Lib* lib : {&full, &novendor, &nowait}) {
    EXPECT_NE(lib->Raw("SKF_EnumDev"), nullptr);
    EXPECT_NE(lib->Raw("SKF_ECCSignData"), nullptr);
    EXPECT_NE(lib->Raw("SoftSKF_Reset"), nullptr);
  }
}

}  // namespace
}  // namespace softskf::tests
