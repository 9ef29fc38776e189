// The callback server over real sockets: the fake dialog host speaking the link from a
// confirm dialog, a raw client written apart (Python), and raw connections for what only
// the service side can cause (pushes, replaced hellos, concurrent writers).
#include "mwservice/common/ui/qt/ui_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "mwservice/common/ui/qt/common_dialog_qt.h"
#include "mwservice/common/ui/qt/confirm.h"
#include "mwservice/common/ui/qt/fake_host_test_support.h"
#include "testing/fakedialoghost/ui_link.h"
#include "testing/support/run_program.h"

namespace mw::common::ui::qt {
namespace {

using json::Value;
using namespace std::chrono_literals;

// A client end of the link that collects every message the server writes.
class RawLink {
 public:
  explicit RawLink(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    reader_ = std::thread([this] {
      testing::fakedialoghost::JsonObjectSplitter split;
      char buf[65536];
      for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        auto msgs = split.Feed(std::string_view(buf, static_cast<size_t>(n)));
        std::lock_guard lock(mu_);
        for (auto& m : msgs) messages_.push_back(std::move(m));
      }
    });
  }
  ~RawLink() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  bool Ok() const { return ok_; }
  // One frame whole; frames of several threads do not interleave.
  void Send(const std::string& name, const Value& data) {
    const std::string frame =
        testing::fakedialoghost::UiFrame(Value{{"name", name}, {"data", data.dump()}}.dump());
    std::lock_guard lock(sendMu_);
    EXPECT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
  }
  // The messages once there are n of them (or what came within 10 s).
  std::vector<std::string> Wait(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mu_);
        if (messages_.size() >= n) return messages_;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mu_);
    return messages_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return messages_.size();
  }

 private:
  int fd_;
  bool ok_ = false;
  std::thread reader_;
  std::mutex sendMu_;
  std::mutex mu_;
  std::vector<std::string> messages_;
};

// Pushes to id until the id is no longer known, or 10 s pass; the error then. Until the server
// has read the end of a closed connection a push to it may still go out, or fail on the write.
std::string PushUntilRefused(UiServer& server, const std::string& id) {
  std::string last = "(still delivered)";
  for (int i = 0; i < 1000; ++i) {
    auto st = server.WriteMessage(id, "ping", Value::object());
    if (!st) {
      last = st.error().message;
      if (last == "找不到界面ID链接或者该链接已关闭") break;
    }
    std::this_thread::sleep_for(10ms);
  }
  return last;
}

class UiServerTest : public FakeHostTest {
 protected:
  void SetUp() override {
    FakeHostTest::SetUp();
    ResetUiServerForTesting();
    SetUiServerPortForTesting(0);
  }
  void TearDown() override {
    ResetUiServerForTesting();
    SetUiServerPortForTesting(kUiServerPort);
    FakeHostTest::TearDown();
  }
  // The fake host's record once it holds n messages.
  Value Host(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& r : Records()) {
        if (r.contains("received") && r["received"].size() >= n) return r;
      }
      std::this_thread::sleep_for(10ms);
    }
    auto all = Records();
    return all.empty() ? Value() : all[0];
  }

  IoPool pool_{1};
};

TEST_F(UiServerTest, TheCombinedLoginAsksAndIsPushedTo) {
  CommonDialogQt dialog;
  CommonConfirmParam param;
  param.CertList = {"a", "b"};
  param.UpdateVqeQrCodeCallBack = [] {
    return Result<UpdateVqeQrCodeResult>(UpdateVqeQrCodeResult{"qr", 60, "扫码"});
  };
  param.RefreshCertListCallBack = [] {
    return Result<RefreshCertListResult>(RefreshCertListResult{"a;b;c"});
  };
  param.GetPasswordParamCallBack = [](int32_t i) -> Result<PasswordParam> {
    if (i > 1) return Fail("没有这个证书");
    return PasswordParam{6, 5 - i, 6, 8};
  };

  // Before the server exists a push has nowhere to go.
  Script({{"*", {{"block", true}}}});
  auto early =
      std::async(std::launch::async, [&] { return dialog.ShowCommonLoginConfirm("41", param); });
  ASSERT_FALSE(Host(0).is_null());
  EXPECT_EQ(dialog.UpdateConfirm("41", "refreshCertList", Value::object()).error().message,
            "ui服务没有启动");
  EXPECT_TRUE(dialog.CloseConfirm("41"));
  ASSERT_EQ(early.wait_for(10s), std::future_status::ready);

  startUiServer(pool_);
  auto server = CurrentUiServer();
  ASSERT_TRUE(server);
  const int port = server->Port();
  auto send = Value::array({
      {{"name", "hello"}, {"data", {{"id", "41"}}}},
      {{"name", "updateQrCode"}, {"data", {{"id", "41"}}}},
      {{"name", "refreshCertList"}, {"data", {{"id", "41"}}}},
      {{"name", "getPasswordParam"}, {"data", {{"id", "41"}, {"certIndex", 1}}}},
      {{"name", "getPasswordParam"}, {"data", {{"id", "41"}, {"certIndex", 2}}}},
  });
  Script({{"*", {{"link", {{"port", port}, {"send", send}, {"wait", 5}}}, {"block", true}}}});
  auto login =
      std::async(std::launch::async, [&] { return dialog.ShowCommonLoginConfirm("41", param); });
  Value host = Host(5);
  ASSERT_EQ(host["received"].size(), 5u) << host.dump();
  const std::vector<std::string> want = {
      R"({"ret":0,"name":"hello","msg":"","data":"{\"id\":\"41\"}"})",
      R"({"ret":0,"name":"updateQrCode","msg":"","data":"{\"qrCode\":\"qr\",\"qrCodeTimeOut\":60,\"qrCodeMessage\":\"扫码\"}"})",
      R"({"ret":0,"name":"refreshCertList","msg":"","data":"{\"certList\":\"a;b;c\"}"})",
      R"({"ret":0,"name":"getPasswordParam","msg":"","data":"{\"maxRetryCount\":6,\"retryCount\":4,\"minPinLen\":6,\"maxPinLen\":8}"})",
      R"({"ret":-1,"name":"getPasswordParam","msg":"没有这个证书","data":""})",
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(host["received"][i], want[i]);

  ASSERT_TRUE(dialog.UpdateConfirm("41", "refreshCertList", {{"certList", "d"}}));
  host = Host(6);
  EXPECT_EQ(host["received"][5],
            R"({"ret":0,"name":"refreshCertList","msg":"","data":"{\"certList\":\"d\"}"})");
  EXPECT_EQ(dialog.UpdateConfirm("42", "x", {}).error().message, "没有找到界面ID");

  // The host ends with its dialog; its id goes with the connection.
  EXPECT_TRUE(dialog.CloseConfirm("41"));
  ASSERT_EQ(login.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(login.get());
  EXPECT_EQ(PushUntilRefused(*server, "41"), "找不到界面ID链接或者该链接已关闭");
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(UiServerTest, TheQrConfirmWithoutCallbacksOrHello) {
  startUiServer(pool_);
  const int port = CurrentUiServer()->Port();
  auto send = Value::array({
      {{"name", "updateQrCode"}, {"data", {{"id", "40"}}}},
      {{"name", "refreshCertList"}, {"data", {{"id", "40"}}}},
      {{"name", "getPasswordParam"}, {"data", {{"id", "40"}}}},
      {{"name", "getPasswordParam"}, {"data", {{"id", "none"}}}},
  });
  Script({{"*", {{"link", {{"port", port}, {"send", send}, {"wait", 4}}}, {"block", true}}}});
  CommonDialogQt dialog;
  auto vqe = std::async(std::launch::async, [&] { return dialog.ShowVQEConfirm("40", {}); });
  Value host = Host(4);
  ASSERT_EQ(host["received"].size(), 4u) << host.dump();
  EXPECT_EQ(host["received"][0],
            R"({"ret":-1,"name":"updateQrCode","msg":"没有设置VQE更新二维码回调","data":""})");
  EXPECT_EQ(host["received"][1],
            R"({"ret":-1,"name":"refreshCertList","msg":"没有设置更新证书回调","data":""})");
  EXPECT_EQ(host["received"][2],
            R"({"ret":-1,"name":"getPasswordParam","msg":"没有设置获取密码信息回调","data":""})");
  EXPECT_EQ(host["received"][3],
            R"({"ret":-1,"name":"getPasswordParam","msg":"没有找到VQE界面id","data":""})");
  EXPECT_EQ(dialog.UpdateConfirm("40", "x", {}).error().message,
            "找不到界面ID链接或者该链接已关闭");
  EXPECT_TRUE(dialog.CloseConfirm("40"));
  ASSERT_EQ(vqe.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(vqe.get());
}

TEST_F(UiServerTest, ARawClientWrittenApart) {
  UiServer server(ConfirmHandlers(), 0, pool_);
  ASSERT_TRUE(server.Start());
  const auto ran =
      testing::support::RunProgram({"/usr/bin/python3",
                                    std::string(std::getenv("MW_SOURCE_DIR")) +
                                        "/mwservice/common/ui/qt/ui_server_client_test.py",
                                    std::to_string(server.Port())},
                                   120s);
  EXPECT_TRUE(ran.ok) << ran.end << "\n" << ran.output;
}

TEST_F(UiServerTest, ALaterHelloOfAnIdTakesItsPushes) {
  UiServer server(ConfirmHandlers(), 0, pool_);
  ASSERT_TRUE(server.Start());
  RawLink a(server.Port());
  ASSERT_TRUE(a.Ok());
  a.Send("hello", {{"id", "7"}});
  ASSERT_EQ(a.Wait(1).size(), 1u);
  {
    RawLink b(server.Port());
    b.Send("hello", {{"id", "7"}});
    ASSERT_EQ(b.Wait(1).size(), 1u);
    ASSERT_TRUE(server.WriteMessage("7", "refreshCertList", {{"certList", "x"}}));
    auto got = b.Wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1],
              R"({"ret":0,"name":"refreshCertList","msg":"","data":"{\"certList\":\"x\"}"})");
  }
  // b is gone, and with it id 7; a, replaced, does not get it back.
  EXPECT_EQ(PushUntilRefused(server, "7"), "找不到界面ID链接或者该链接已关闭");
  EXPECT_EQ(a.Count(), 1u);
}

TEST_F(UiServerTest, AnswersAndPushesFromEightThreadsNeverInterleave) {
  const std::string big(20000, 'x');
  std::map<std::string, UiRequestHandler> handlers = {
      {"big", [&](const std::string&, const std::string&) -> Result<std::string> {
         return json::ToJson(Value{{"answer", big}});
       }}};
  UiServer server(handlers, 0, pool_);
  ASSERT_TRUE(server.Start());
  RawLink link(server.Port());
  link.Send("hello", {{"id", "x"}});
  ASSERT_EQ(link.Wait(1).size(), 1u);

  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (t % 2 == 0) {
          if (!server.WriteMessage("x", "push", {{"t", t}, {"pad", big}})) ++failed;
        } else {
          link.Send("big", Value::object());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  auto got = link.Wait(1 + kThreads * kEach);
  ASSERT_EQ(got.size(), size_t(1 + kThreads * kEach));
  int pushes = 0, answers = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    auto v = Value::parse(got[i], nullptr, false);
    ASSERT_TRUE(v.is_object()) << got[i].substr(0, 200);
    auto data = Value::parse(v["data"].get<std::string>(), nullptr, false);
    if (v["name"] == "push") {
      ++pushes;
      EXPECT_EQ(data["pad"], big);
    } else {
      ++answers;
      EXPECT_EQ(data["answer"], big);
    }
  }
  EXPECT_EQ(pushes, kThreads / 2 * kEach);
  EXPECT_EQ(answers, kThreads / 2 * kEach);
}

TEST_F(UiServerTest, AFailedListenIsFinal) {
  UiServer holder({}, 0, pool_);
  ASSERT_TRUE(holder.Start());
  SetUiServerPortForTesting(holder.Port());
  startUiServer(pool_);
  ASSERT_TRUE(CurrentUiServer());
  startUiServer(pool_);  // not tried again
  EXPECT_EQ(CurrentUiServer()->WriteMessage("1", "x", {}).error().message,
            "找不到界面ID链接或者该链接已关闭");
}

}  // namespace
}  // namespace mw::common::ui::qt
