#include "mwservice/common/notification/factory/factory.h"

#include <gtest/gtest.h>

#include "mwservice/common/notification/native/native.h"
#include "mwservice/common/notification/native/notification_test_support.h"

namespace mw::common::notification::factory {
namespace {

using namespace std::chrono_literals;

class PresetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetCurrentDialog(dialog_);
    StartNotificationNative(timers_);
  }
  void TearDown() override {
    native::StopNotificationNative();
    ui::SetCurrentDialog(nullptr);
  }
  std::shared_ptr<native::testing::FakeTimers> timers_ =
      std::make_shared<native::testing::FakeTimers>();
  std::shared_ptr<native::testing::WindowRecorder> dialog_ =
      std::make_shared<native::testing::WindowRecorder>();
};

TEST_F(PresetTest, SimpleAndLongNotificationsShareTheCornerForTheirShowTimes) {
  ASSERT_TRUE(ShowSimpleNotification("simple", "s"));
  ASSERT_TRUE(ShowLongShowNotification("long", "l", {{"续期", "https://a.example/renew", {}}}));
  ASSERT_TRUE(dialog_->WaitShown(1));
  timers_->Advance(5s);
  ASSERT_TRUE(dialog_->WaitShown(2));
  timers_->Advance(9s);
  EXPECT_TRUE(dialog_->IsOpen("1"));
  timers_->Advance(1s);
  EXPECT_TRUE(dialog_->WaitClosed("1"));

  auto w = dialog_->Windows();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].Id, "1");
  EXPECT_EQ(w[0].Message, "s");
  EXPECT_TRUE(w[0].Actions.empty());
  EXPECT_EQ(w[1].Id, "1");
  ASSERT_EQ(w[1].Actions.size(), 1u);
  EXPECT_EQ(w[1].Actions[0].Url, "https://a.example/renew");
  EXPECT_EQ(w[0].Width, 0);
  EXPECT_EQ(timers_->Started(), (std::vector<std::chrono::milliseconds>{5s, 10s}));
}

TEST_F(PresetTest, SimpleNotificationsExpireAfterTwentySeconds) {
  ASSERT_TRUE(ShowSimpleNotification("one", ""));
  ASSERT_TRUE(dialog_->WaitShown(1));
  ASSERT_TRUE(ShowSimpleNotification("two", ""));
  ASSERT_TRUE(ShowTextMessageNoClose("message", "m", {}));
  ASSERT_TRUE(dialog_->WaitShown(2));
  timers_->Advance(5s);
  ASSERT_TRUE(dialog_->WaitShown(3));
  ASSERT_TRUE(ShowSimpleNotification("three", ""));
  ASSERT_TRUE(ShowSimpleNotification("four", ""));
  timers_->Advance(5s);
  ASSERT_TRUE(dialog_->WaitShown(4));
  timers_->Advance(16s);  // "four" has waited 21 s when "three" ends
  ASSERT_TRUE(ShowSimpleNotification("five", ""));
  ASSERT_TRUE(dialog_->WaitShown(5));
  EXPECT_TRUE(dialog_->IsOpen("2"));
  EXPECT_EQ(dialog_->Titles(),
            (std::vector<std::string>{"one", "message", "two", "three", "five"}));
}

TEST_F(PresetTest, TheMessageGroupStaysADayAndNeverExpires) {
  ASSERT_TRUE(ShowTextMessageNoClose("first", "a", {}));
  ASSERT_TRUE(dialog_->WaitShown(1));
  ASSERT_TRUE(ShowTextMessageNoClose("second", "b", {{"看看", "https://a.example", {}}}));
  timers_->Advance(24h - 1s);
  EXPECT_TRUE(dialog_->IsOpen("2"));
  timers_->Advance(1s);
  ASSERT_TRUE(dialog_->WaitShown(2));  // a day later, still shown
  auto w = dialog_->Windows();
  EXPECT_EQ(w[1].Id, "2");
  EXPECT_EQ(w[1].Title, "second");
  EXPECT_EQ(w[1].Actions.size(), 1u);
}

}  // namespace
}  // namespace mw::common::notification::factory
