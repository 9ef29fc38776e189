#include "mwservice/middleware/pin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/skf/skf_error.h"
#include "mwservice/middleware/soft_key_test_support.h"

namespace mw::middleware {
namespace {

using namespace testing;  // NOLINT: the soft key fixture

std::optional<uint32_t> Code(const Status& s) { return s ? std::nullopt : skf::SkfCode(s.error()); }

using PinTest = SoftKeyTest;

TEST_F(PinTest, LoginTable) {
  MakeKeyWithCerts("K1", {});
  auto app = OpenApp("K1");
  ASSERT_TRUE(app);
  EventLog events;
  LogCapture log;
  log::SetDebug(true);
  uint32_t count = 0;

  // Out of the key's length range: refused without counting and without an event.
  EXPECT_EQ(Code(Login(*app, "123", &count)), SAR_PIN_LEN_RANGE);
  EXPECT_TRUE(events.Take().empty());

  EXPECT_EQ(Code(Login(*app, "00000000", &count)), SAR_PIN_INCORRECT);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(events.Take(), std::vector<std::string>{R"(wrong-password {"retryTimes":5})"});
  EXPECT_FALSE(app->IsLogined());

  ASSERT_TRUE(Login(*app, kUserPin, &count));
  EXPECT_TRUE(app->IsLogined());
  EXPECT_EQ(events.Take(), std::vector<std::string>{"login APP1"});

  // Libraries that answer a wrong PIN with a general code give the PIN code to callers.
  controls_.Fault("SKF_VerifyPIN", 1, SAR_FAIL);
  EXPECT_EQ(Code(Login(*app, kUserPin)), SAR_PIN_INCORRECT);
  controls_.Fault("SKF_VerifyPIN", 1, SAR_INVALIDHANDLEERR);
  EXPECT_EQ(Code(Login(*app, kUserPin)), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(events.Take().size(), 2u);
  // No count from the library and none from GetPINInfo: an event without a count.
  controls_.Fault("SKF_VerifyPIN", 1, SAR_UNKNOWNERR);
  controls_.Fault("SKF_GetPINInfo", 1, SAR_FAIL);
  EXPECT_EQ(Code(Login(*app, kUserPin)), SAR_PIN_INCORRECT);
  EXPECT_EQ(events.Take(), std::vector<std::string>{"wrong-password "});
  EXPECT_FALSE(log.Contains(kUserPin));
}

TEST_F(PinTest, TheLastWrongTryLocks) {
  MakeKeyWithCerts("K1", {});
  auto app = OpenApp("K1");
  ASSERT_TRUE(app);
  EventLog events;
  uint32_t count = 99;
  for (int i = 0; i < 6; ++i) (void)Login(*app, "00000000", &count);
  EXPECT_EQ(count, 0u);
  auto lines = events.Take();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "lock APP1"), 1);
  EXPECT_EQ(Code(Login(*app, kUserPin)), SAR_PIN_LOCKED);
}

TEST_F(PinTest, TheDefaultPinIsRefusedWhenThePolicySaysSo) {
  MakeKeyWithCerts("K1", {}, /*defaultPin=*/true);
  auto app = OpenApp("K1");
  ASSERT_TRUE(app);
  EventLog events;
  SetPasswordPolicyManager(PasswordPolicy{.MustChangeDefault = true});
  uint32_t count = 7;
  auto st = Login(*app, kUserPin, &count);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("默认密码"), std::string::npos);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(app->IsLogined());
  EXPECT_TRUE(events.Take().empty());
  // The key's security state was cleared as well.
  EXPECT_EQ(controls_.Calls("SKF_ClearSecureState").size(), 1u);

  SetPasswordPolicyManager(PasswordPolicy{});
  EXPECT_TRUE(Login(*app, kUserPin));
}

TEST_F(PinTest, ChangeUnlockAndLogout) {
  MakeKeyWithCerts("K1", {});
  auto app = OpenApp("K1");
  ASSERT_TRUE(app);
  EventLog events;

  SetPasswordPolicyManager(PasswordPolicy{.NewNotEqualOld = true});
  controls_.ClearJournal();
  auto st = ChangePin(*app, kUserPin, kUserPin);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "新密码不能和旧密码相同");
  EXPECT_TRUE(controls_.Calls("SKF_ChangePIN").empty());

  ASSERT_TRUE(ChangePin(*app, kUserPin, "11112222"));
  EXPECT_EQ(events.Take(), std::vector<std::string>{"change 11 APP1"});
  EXPECT_TRUE(Login(*app, "11112222"));

  ASSERT_TRUE(UnlockPin(*app, kAdminPin, "33334444"));
  ASSERT_TRUE(Logout(*app));
  EXPECT_FALSE(app->IsLogined());
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"change 1 APP1", "login APP1", "logout APP1",
                                                     "unlock APP1"}));
  EXPECT_TRUE(Login(*app, "33334444"));
  EXPECT_EQ(Code(UnlockPin(*app, "00000000", "55556666")), SAR_PIN_INCORRECT);
}

// A login hook that counts its runs and logs in with the right PIN.
struct CountingLoginer : DeviceAppLoginer {
  std::atomic<int> runs{0};
  std::function<void()> during;
  Status Login(const AppPtr& app) override {
    ++runs;
    if (during) during();
    return middleware::Login(*app, kUserPin);
  }
};

TEST_F(PinTest, NotLoggedInRunsTheHookAndRetriesOnce) {
  MakeKeyWithCerts("K1", {"Alice"});
  auto app = OpenApp("K1");
  ASSERT_TRUE(app);
  auto container = app->GetContainers().at(0);
  int calls = 0;
  auto notLoggedIn = [&]() -> Status {
    ++calls;
    return Fail(skf::SkfError(SAR_USER_NOT_LOGGED_IN).ToError());
  };

  // Without a hook.
  auto st = callSkfRetryLogin(app, notLoggedIn);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), MError(ErrNoUi));
  EXPECT_EQ(MustLogin(*container).error(), MError(ErrNoUi));
  EXPECT_EQ(RunCertLogin(container->GetCerts(CertKindAll).at(0)).error(), MError(ErrNoUi));

  auto hook = std::make_shared<CountingLoginer>();
  SetDeviceAppLoginer(hook);
  calls = 0;
  EXPECT_EQ(Code(callSkfRetryLogin(*container, notLoggedIn)), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(hook->runs, 1);

  // Another failure is not retried.
  calls = 0;
  EXPECT_EQ(Code(callSkfRetryLogin(app,
                                   [&]() -> Status {
                                     ++calls;
                                     return Fail(skf::SkfError(SAR_FAIL).ToError());
                                   })),
            SAR_FAIL);
  EXPECT_EQ(calls, 1);

  // The key forgot the login: the flag goes, the hook logs in again, the retry succeeds.
  app->SetLogined(true);
  EXPECT_TRUE(checkReLogin(*container, skf::SkfError(SAR_USER_NOT_LOGGED_IN).ToError(),
                           [] { return Status{}; }));
  EXPECT_EQ(hook->runs, 2);
  EXPECT_TRUE(app->IsLogined());
  EXPECT_EQ(
      Code(checkReLogin(*container, skf::SkfError(SAR_FAIL).ToError(), [] { return Status{}; })),
      SAR_FAIL);
  EXPECT_EQ(hook->runs, 2);

  EXPECT_TRUE(MustLogin(*container));
  EXPECT_EQ(hook->runs, 2);
}

TEST_F(PinTest, RequestsThatMeetNotLoggedInTogetherShareOneLogin) {
  MakeKeyWithCerts("K1", {"Alice"});
  auto app = OpenApp("K1");
  ASSERT_TRUE(app);
  auto container = app->GetContainers().at(0);
  auto hook = std::make_shared<CountingLoginer>();
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  hook->during = [&, once = std::make_shared<std::once_flag>()] {
    std::call_once(*once, [&] { entered.set_value(); });
    releaseFuture.wait();
  };
  SetDeviceAppLoginer(hook);

  auto first = std::async(std::launch::async, [&] { return MustLogin(*container); });
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return MustLogin(*container); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(hook->runs, 1);
}

}  // namespace
}  // namespace mw::middleware
