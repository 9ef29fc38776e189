#include "mwservice/common/ui/qt/dialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "mwservice/common/ui/qt/fake_host_test_support.h"

namespace mw::common::ui::qt {
namespace {

using DialogsTest = FakeHostTest;

// The host answers with this response text.
std::string Answering(const std::string& json) { return "printf '%s' '" + json + "' > \"$2\""; }

std::string Err(const auto& r) { return r ? std::string("(ok)") : r.error().message; }

TEST_F(DialogsTest, PinEntry) {
  Host(Answering(R"({"ret":0,"password":""})"));
  auto pin = LoginCert("Alice \"A\"", {6, 5, 6, 8});
  ASSERT_TRUE(pin);
  EXPECT_TRUE(pin->empty());  // an empty PIN is an answer, not a cancel
  EXPECT_EQ(Slurp(root_ / "request"),
            "{\n  \"name\": \"VerifyPin\",\n  \"certName\": \"Alice \\\"A\\\"\",\n  "
            "\"maxRetryCount\": 6,\n  \"retryCount\": 5,\n  \"minPinLen\": 6,\n  \"maxPinLen\": "
            "8\n}");

  Host(Answering(R"({"ret":-1,"message":"取消操作"})"));
  EXPECT_EQ(Err(LoginDevice("SoftKey", {})), "取消操作");
  EXPECT_NE(Slurp(root_ / "request").find("\"name\": \"VerifyDevicePin\",\n  \"deviceName\""),
            std::string::npos);

  Host(Answering(R"({"password":"12345678"})"));
  auto seal = LoginSeal("seal", {});
  ASSERT_TRUE(seal);
  EXPECT_EQ(*seal, "12345678");
  EXPECT_NE(Slurp(root_ / "request").find("\"sealName\": \"seal\""), std::string::npos);
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(DialogsTest, PinChange) {
  Host(Answering(R"({"ret":0,"oldPassword":"11111111","newPassword":"22222222"})"));
  auto pins = ChangePasswordDevice("SoftKey", {.MaxRetryCount = 6,
                                               .RetryCount = 6,
                                               .MinPINLen = 6,
                                               .MaxPINLen = 8,
                                               .NewNotEqualOld = true,
                                               .Rule = 3,
                                               .Reason = 1,
                                               .Regexp = "^a",
                                               .ErrorMessage = "%s"});
  ASSERT_TRUE(pins);
  EXPECT_EQ(pins->OldPin, "11111111");
  EXPECT_EQ(pins->NewPin, "22222222");
  const std::string req = Slurp(root_ / "request");
  EXPECT_NE(req.find("\"maxPinLen\": 8,\n  \"newNotEqualOld\": 1,\n  \"rule\": 3,\n  \"reason\": "
                     "1,\n  \"regexp\": \"^a\",\n  \"errorMessage\": \"%s\"\n}"),
            std::string::npos)
      << req;
}

TEST_F(DialogsTest, Selection) {
  struct Case {
    std::string answer;
    std::string error;  // empty: the answer is index 1
  } cases[] = {
      {R"({"ret":0,"select":1,"extra":[1]})", ""},
      {R"({"select":1})", ""},
      {R"({"ret":0,"select":-1})", "用户取消操作"},
      {R"({"ret":-1,"select":1,"message":"坏了"})", "坏了"},
  };
  for (const auto& c : cases) {
    Host(Answering(c.answer));
    auto r = SelectCert({"A", "B", "C"});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.answer;
      EXPECT_EQ(*r, 1);
    } else {
      EXPECT_EQ(Err(r), c.error) << c.answer;
    }
    EXPECT_NE(Slurp(root_ / "request").find("\"certNameList\": \"A;B;C\""), std::string::npos);
  }
  Host(Answering(R"({"select":0})"));
  ASSERT_TRUE(SelectDevice({"K"}));
  EXPECT_NE(Slurp(root_ / "request").find("\"deviceNameList\": \"K\""), std::string::npos);
  ASSERT_TRUE(SelectSeal({"S"}));
  EXPECT_NE(Slurp(root_ / "request").find("\"sealNameList\": \"S\""), std::string::npos);

  // A name with the separator, or an empty one, must not shift the positions the host
  // answers: the host splits at every ";".
  Host(Answering(R"({"select":2})"));
  auto pick = SelectCert({"A;B", "", "C"});
  ASSERT_TRUE(pick) << pick.error().message;
  EXPECT_EQ(*pick, 2);
  EXPECT_NE(Slurp(root_ / "request").find("\"certNameList\": \"A；B; ;C\""), std::string::npos)
      << Slurp(root_ / "request");
}

TEST_F(DialogsTest, FileDialogsAndMessageBox) {
  Host(Answering(R"({"ret":0,"fileNames":[]})"));
  auto none = GetOpenFileNames("t", "/tmp", "*.pdf");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  Host(Answering(R"({"ret":0})"));
  EXPECT_EQ(Err(GetOpenFileNames("t", "", "")), "用户取消操作");
  EXPECT_EQ(Err(GetOpenFileName("t", "", "")), "用户取消操作");
  Host(Answering(R"({"ret":0,"fileName":"/home/a b.pdf"})"));
  auto save = GetSaveFileName("t", "/home", "*.pdf", "a b.pdf");
  ASSERT_TRUE(save);
  EXPECT_EQ(*save, "/home/a b.pdf");
  EXPECT_NE(Slurp(root_ / "request").find("\"selectName\": \"a b.pdf\""), std::string::npos);

  // The box's answer is not looked at, but a host that wrote none failed.
  Host(Answering(R"({"ret":-1})"));
  EXPECT_TRUE(MessageBox("t", "m"));
  Host("exit 0");
  EXPECT_EQ(Err(MessageBox("t", "m")), "EOF");
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(DialogsTest, ANewNotificationUnderTheSameIdEndsTheOpenOne) {
  std::atomic<int> firstClicks{0}, secondClicks{0};
  Host("exec sleep 20");
  auto first = std::async(std::launch::async, [&] {
    return ShowNotification("1", "t", {.Message = "first"},
                            {{"a", "http://x", [&] { ++firstClicks; }}});
  });
  // Wait until the first host runs.
  for (int i = 0; i < 200 && !fs::exists(root_ / "args"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Host(Answering(R"({"ret":0,"buttonClicked":2})"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ShowNotification(
      "1", "t", {.Message = "second"},
      {{"a", "http://x", nullptr}, {"b", "https://y:8443/p", [&] { ++secondClicks; }}}));
  ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  WaitNotificationTasks();
  EXPECT_EQ(firstClicks, 0);
  EXPECT_EQ(secondClicks, 1);
  EXPECT_NE(Slurp(root_ / "request").find("\"actions\": \"a:http://x;b:https://y:8443/p\""),
            std::string::npos);
  EXPECT_TRUE(TmpEmpty());

  EXPECT_TRUE(CloseNotification("never shown"));
  SetDialogHostPathForTesting("");
  EXPECT_FALSE(ShowImageNotification("2", "t", {}, {}));
}

TEST_F(DialogsTest, ImageNotificationWithoutButtons) {
  Host(Answering(R"({"ret":0,"buttonClicked":0})"));
  ASSERT_TRUE(ShowImageNotification("2", "t", {.ImagePath = "/tmp/i.png", .ImageWidth = 3}, {}));
  EXPECT_EQ(Slurp(root_ / "request"),
            "{\n  \"name\": \"ImageNotification\",\n  \"title\": \"t\",\n  \"imagePath\": "
            "\"/tmp/i.png\",\n  \"imageWidth\": 3,\n  \"imageHeight\": 0,\n  \"height\": 0,\n  "
            "\"baseHeight\": 0,\n  \"actions\": \"\"\n}");
  EXPECT_TRUE(CloseNotification("2"));
  EXPECT_TRUE(TmpEmpty());
}

}  // namespace
}  // namespace mw::common::ui::qt
