#include "mwservice/common/notification/native/native.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "mwservice/common/notification/native/notification_test_support.h"
#include "mwservice/common/ui/qt/run_ui.h"
#include "platform/private_folder.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::common::notification::native {
namespace {

using namespace std::chrono_literals;
using testing::FakeTimers;
using testing::WindowRecorder;

MessageOption Option(int32_t priority, int32_t group, int64_t alive = 0,
                     std::chrono::milliseconds show = 1h) {
  return {priority, alive, show, group};
}

// Each test has a dialog folder of its own: the tests run in parallel, and one that clears
// the folder's images would take another's away.
class OwnDialogFolder : public ::testing::Test {
  mw::testing::support::ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR",
                                              mw::testing::support::MakeTestDir("notification")};
};

class NotificationQueueTest : public OwnDialogFolder {
 protected:
  void SetUp() override {
    ui::SetCurrentDialog(dialog_);
    native_ = std::make_unique<NotificationNative>(timers_);
  }
  void TearDown() override {
    native_.reset();
    ui::SetCurrentDialog(nullptr);
  }
  Status Send(const std::string& title, const MessageOption& option) {
    return native_->TextMessage(title, {"text of " + title, 0, 0}, {}, option);
  }

  std::shared_ptr<FakeTimers> timers_ = std::make_shared<FakeTimers>();
  std::shared_ptr<WindowRecorder> dialog_ = std::make_shared<WindowRecorder>();
  std::unique_ptr<NotificationNative> native_;
};

TEST_F(NotificationQueueTest, HighOvertakesLowAndTheGroupsShowIndependently) {
  ASSERT_TRUE(Send("first", Option(PriorityHigh, GroupNotification)));
  ASSERT_TRUE(dialog_->WaitShown(1));
  ASSERT_TRUE(Send("low", Option(PriorityLow, GroupNotification)));
  ASSERT_TRUE(Send("high 1", Option(PriorityHigh, GroupNotification)));
  ASSERT_TRUE(Send("high 2", Option(PriorityHigh, GroupNotification)));
  // The message group has a window of its own beside the open one of group 1.
  ASSERT_TRUE(Send("message", Option(PriorityLow, GroupMessage)));
  ASSERT_TRUE(dialog_->WaitShown(2));
  EXPECT_TRUE(dialog_->IsOpen("1"));
  EXPECT_TRUE(dialog_->IsOpen("2"));

  for (size_t shown = 3; shown <= 5; ++shown) {
    ASSERT_TRUE(dialog_->CloseByPerson("1"));
    ASSERT_TRUE(dialog_->WaitShown(shown));
  }
  EXPECT_EQ(dialog_->Titles(),
            (std::vector<std::string>{"first", "message", "high 1", "high 2", "low"}));
  auto w = dialog_->Windows();
  EXPECT_EQ(w[0].Id, "1");
  EXPECT_EQ(w[0].Message, "text of first");
  EXPECT_EQ(w[1].Id, "2");
}

TEST_F(NotificationQueueTest, AMessageThatWaitedLongerThanItsAliveTimeIsDropped) {
  mw::testing::support::LogCapture log;
  ASSERT_TRUE(Send("open", Option(PriorityHigh, GroupNotification)));
  ASSERT_TRUE(dialog_->WaitShown(1));
  ASSERT_TRUE(Send("just in time", Option(PriorityHigh, GroupNotification, 20)));
  ASSERT_TRUE(Send("too late", Option(PriorityHigh, GroupNotification, 20)));
  ASSERT_TRUE(Send("no limit", Option(PriorityHigh, GroupNotification, 0)));

  timers_->Advance(20s);  // exactly the alive time: still shown
  ASSERT_TRUE(dialog_->CloseByPerson("1"));
  ASSERT_TRUE(dialog_->WaitShown(2));
  timers_->Advance(1s);
  ASSERT_TRUE(dialog_->CloseByPerson("1"));
  ASSERT_TRUE(dialog_->WaitShown(3));
  EXPECT_EQ(dialog_->Titles(), (std::vector<std::string>{"open", "just in time", "no limit"}));
  EXPECT_TRUE(log.Contains("NotificationQueue message (too late) time out"));
}

TEST_F(NotificationQueueTest, TheSixtyFifthSenderWaitsForRoom) {
  ASSERT_TRUE(Send("open", Option(PriorityHigh, GroupNotification)));
  ASSERT_TRUE(dialog_->WaitShown(1));
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(Send("waiting " + std::to_string(i), Option(PriorityHigh, GroupNotification)));
  }
  // The low queue of the group and the other group still take messages.
  ASSERT_TRUE(Send("low", Option(PriorityLow, GroupNotification)));
  auto blocked = std::async(std::launch::async,
                            [&] { return Send("65th", Option(PriorityHigh, GroupNotification)); });
  EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(dialog_->CloseByPerson("1"));
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
}

TEST_F(NotificationQueueTest, StopEndsTheOpenWindowAndFailsAWaitingSender) {
  ASSERT_TRUE(Send("open", Option(PriorityHigh, GroupMessage)));
  ASSERT_TRUE(dialog_->WaitShown(1));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(Send("w", Option(PriorityHigh, GroupMessage)));
  auto blocked = std::async(std::launch::async,
                            [&] { return Send("65th", Option(PriorityHigh, GroupMessage)); });
  EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
  native_->Stop();
  EXPECT_FALSE(blocked.get());
  EXPECT_TRUE(dialog_->Windows()[0].ClosedByService);
  EXPECT_EQ(dialog_->Windows().size(), 1u);
  EXPECT_FALSE(Send("after", Option(PriorityHigh, GroupMessage)));
}

TEST_F(NotificationQueueTest, UnknownGroupOrPriorityIsRefused) {
  auto group = Send("t", Option(PriorityHigh, 3));
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().message, "不支持的消息组");
  auto priority = Send("t", Option(0, GroupNotification));
  ASSERT_FALSE(priority);
  EXPECT_EQ(priority.error().message, "不支持的优先级");
}

TEST_F(NotificationQueueTest, ShowTimeEndsOnlyItsOwnWindow) {
  ASSERT_TRUE(Send("first", Option(PriorityHigh, GroupNotification, 0, 5s)));
  ASSERT_TRUE(dialog_->WaitShown(1));
  ASSERT_TRUE(Send("second", Option(PriorityHigh, GroupNotification, 0, 5s)));
  timers_->Advance(3s);
  ASSERT_TRUE(dialog_->CloseByPerson("1"));  // early, by the person
  ASSERT_TRUE(dialog_->WaitShown(2));
  timers_->Advance(2500ms);  // the first window's time is over
  EXPECT_TRUE(dialog_->IsOpen("1"));
  timers_->Advance(2500ms);  // and now the second's
  EXPECT_TRUE(dialog_->WaitClosed("1"));
  auto w = dialog_->Windows();
  EXPECT_FALSE(w[0].ClosedByService);
  EXPECT_TRUE(w[1].ClosedByService);
}

TEST_F(NotificationQueueTest, AnImageMessageShowsADownloadedFileThatGoesAfterwards) {
  const std::string png("\x89PNG\r\n\x1a\nnot much of a picture", 30);
  mw::testing::httpserver::HttpServer server([&](const mw::testing::httpserver::Request&) {
    return mw::testing::httpserver::Response{404, {}, png};  // the status is not looked at
  });
  Message m;
  m.Title = "picture";
  m.ImageMessage = notification::ImageMessage{server.Url() + "/banner.png", 120, 80, ""};
  m.Option = Option(PriorityHigh, GroupNotification);
  m.CreateTime = timers_->Now();
  ASSERT_TRUE(native_->Push(m));
  ASSERT_TRUE(dialog_->WaitShown(1));
  auto w = dialog_->Windows()[0];
  EXPECT_EQ(w.ImageBytes, png);
  EXPECT_EQ(w.Width, 120);
  EXPECT_EQ(w.Height, 80);
  EXPECT_NE(w.ImagePath.find("/image-"), std::string::npos);
  EXPECT_EQ(w.ImagePath.substr(w.ImagePath.size() - 4), ".png");
  struct stat st {};
  ASSERT_EQ(::stat(w.ImagePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(dialog_->CloseByPerson("1"));
  ASSERT_TRUE(Send("after", Option(PriorityHigh, GroupNotification)));
  ASSERT_TRUE(dialog_->WaitShown(2));
  EXPECT_NE(::stat(w.ImagePath.c_str(), &st), 0);
}

class DownloadImageTest : public OwnDialogFolder {};

TEST_F(DownloadImageTest, TypesThatCouldLeaveTheFolderOrAreTooLongAreRefused) {
  mw::testing::httpserver::HttpServer server([](const mw::testing::httpserver::Request&) {
    return mw::testing::httpserver::Response{200, {}, "x"};
  });
  struct Case {
    std::string path, type;
    bool ok;
  };
  const Case cases[] = {
      {"/a.gif", "", true},       {"/a", "JPG", true},   {"/a", "12345678", true},
      {"/a", "123456789", false}, {"/a", "../x", false}, {"/a", "p/ng", false},
      {"/a.tar.gz", "", false},   {"/noext", "", false}, {"/a.b/c", "", false},
  };
  for (const auto& c : cases) {
    auto path = downloadImage(server.Url() + c.path, c.type);
    EXPECT_EQ(path.has_value(), c.ok) << c.path << " " << c.type;
    if (path) {
      EXPECT_EQ(path->find(".."), std::string::npos);
      ::unlink(path->c_str());
    }
  }
}

TEST_F(DownloadImageTest, ABodyOverSixteenMebibytesIsRefusedAndLeavesNoFile) {
  mw::testing::httpserver::HttpServer server([](const mw::testing::httpserver::Request&) {
    return mw::testing::httpserver::Response{200, {}, std::string((16u << 20) + 1, 'x')};
  });
  auto dir = ui::qt::DialogFolder();
  ASSERT_TRUE(dir);
  const int before = platform::RemoveFilesWithPrefix(*dir, "image-");
  (void)before;
  EXPECT_FALSE(downloadImage(server.Url() + "/big.png", ""));
  EXPECT_EQ(platform::RemoveFilesWithPrefix(*dir, "image-"), 0);
  EXPECT_FALSE(downloadImage("http://127.0.0.1:1/refused.png", ""));
}

}  // namespace
}  // namespace mw::common::notification::native
