// PINs: retry counters, locking, unblocking, the default-PIN flag, logins.
#include "softskf/tests/softskf_test_support.h"

namespace softskf::tests {
namespace {

class PinTest : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    app_ = OpenApp(Connect());
  }
  struct Info {
    ULONG max, remain;
    BOOL isDefault;
  };
  Info PinInfo(ULONG type = USER_TYPE) {
    Info i{};
    EXPECT_EQ(SKF(*lib_, SKF_GetPINInfo)(app_, type, &i.max, &i.remain, &i.isDefault), SAR_OK);
    return i;
  }
  ULONG Verify(const char* pin, ULONG* retry, ULONG type = USER_TYPE) {
    return SKF(*lib_, SKF_VerifyPIN)(app_, type, const_cast<char*>(pin), retry);
  }
  HAPPLICATION app_ = nullptr;
};

TEST_F(PinTest, WrongPinCountsDownToLockedAndAdminUnblocks) {
  ULONG retry = 0;
  for (ULONG left = 5; left > 0; --left) {
    EXPECT_EQ(Verify("00000000", &retry), SAR_PIN_INCORRECT);
    EXPECT_EQ(retry, left);
    EXPECT_EQ(PinInfo().remain, left);
  }
  EXPECT_EQ(Verify("00000000", &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 0u);
  // Locked: even the right PIN is refused, and nothing counts any more.
  EXPECT_EQ(Verify(kUserPin, &retry), SAR_PIN_LOCKED);
  EXPECT_EQ(retry, 0u);

  // The counter is on the key: a second process sees it.
  {
    TempDir other;
    Lib second(SOFTSKF_LIB, other.path(), root_);
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SKF(second, SKF_ConnectDev)(const_cast<char*>("KEY1"), &dev), SAR_OK);
    HAPPLICATION app = nullptr;
    ASSERT_EQ(SKF(second, SKF_OpenApplication)(dev, const_cast<char*>("APP1"), &app), SAR_OK);
    EXPECT_EQ(SKF(second, SKF_VerifyPIN)(app, USER_TYPE, const_cast<char*>(kUserPin), &retry),
              SAR_PIN_LOCKED);
  }

  EXPECT_EQ(SKF(*lib_, SKF_UnblockPIN)(app_, const_cast<char*>("99999999"),
                                       const_cast<char*>("11223344"), &retry),
            SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 9u);
  EXPECT_EQ(PinInfo(ADMIN_TYPE).remain, 9u);
  ASSERT_EQ(SKF(*lib_, SKF_UnblockPIN)(app_, const_cast<char*>(kAdminPin),
                                       const_cast<char*>("11223344"), &retry),
            SAR_OK);
  EXPECT_EQ(PinInfo(ADMIN_TYPE).remain, 10u) << "a right admin PIN resets its counter";
  Info info = PinInfo();
  EXPECT_EQ(info.max, 6u);
  EXPECT_EQ(info.remain, 6u);
  EXPECT_EQ(Verify(kUserPin, &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(Verify("11223344", &retry), SAR_OK);
  EXPECT_EQ(PinInfo().remain, 6u) << "a right PIN resets the counter";
}

TEST_F(PinTest, DefaultFlagHoldsUntilThePinIsChanged) {
  EXPECT_EQ(PinInfo().isDefault, TRUE);
  ULONG retry = 0;
  EXPECT_EQ(SKF(*lib_, SKF_ChangePIN)(app_, USER_TYPE, const_cast<char*>("00000000"),
                                      const_cast<char*>("11223344"), &retry),
            SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 5u);
  EXPECT_EQ(PinInfo().isDefault, TRUE);
  ASSERT_EQ(SKF(*lib_, SKF_ChangePIN)(app_, USER_TYPE, const_cast<char*>(kUserPin),
                                      const_cast<char*>("11223344"), &retry),
            SAR_OK);
  Info info = PinInfo();
  EXPECT_EQ(info.isDefault, FALSE);
  EXPECT_EQ(info.remain, 6u);
  EXPECT_EQ(Verify(kUserPin, &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(Verify("11223344", &retry), SAR_OK);
}

TEST_F(PinTest, PinsOfWrongLengthOrTypeAreRefusedWithoutCounting) {
  ULONG retry = 0;
  EXPECT_EQ(Verify("12345", &retry), SAR_PIN_LEN_RANGE);
  EXPECT_EQ(Verify("12345678901234567", &retry), SAR_PIN_LEN_RANGE);
  EXPECT_EQ(SKF(*lib_, SKF_VerifyPIN)(app_, 2, const_cast<char*>(kUserPin), &retry),
            SAR_USER_TYPE_INVALID);
  EXPECT_EQ(SKF(*lib_, SKF_VerifyPIN)(app_, USER_TYPE, nullptr, &retry), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF(*lib_, SKF_ChangePIN)(app_, USER_TYPE, const_cast<char*>(kUserPin),
                                      const_cast<char*>("123"), &retry),
            SAR_PIN_LEN_RANGE);
  EXPECT_EQ(PinInfo().remain, 6u);
}

TEST_F(PinTest, ClearSecureStateLogsOutAndWrongPinEndsTheLogin) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER c = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_CreateContainer)(app_, const_cast<char*>("C1"), &c), SAR_OK);
  ASSERT_EQ(SKF(*lib_, SKF_ClearSecureState)(app_), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_CreateContainer)(app_, const_cast<char*>("C2"), &c),
            SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(Login(app_), SAR_OK);
  EXPECT_EQ(Login(app_, "00000000"), SAR_PIN_INCORRECT);
  EXPECT_EQ(SKF(*lib_, SKF_CreateContainer)(app_, const_cast<char*>("C2"), &c),
            SAR_USER_NOT_LOGGED_IN);
}

}  // namespace
}  // namespace softskf::tests
