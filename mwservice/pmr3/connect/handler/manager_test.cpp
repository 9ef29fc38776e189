// The channel manager and the handler's set-up, against the fake terminal and the fake adb.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/adb/adb_util.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"

namespace mw::pmr3::connect::handler {
namespace {

using channal::testing::LinkRig;
using channal::testing::TestRequest;
using channal::testing::TestResponse;
using mw::testing::support::Eventually;
using namespace std::chrono_literals;

std::vector<std::string> Commands(const LinkRig& rig) {
  std::vector<std::string> out;
  for (const auto& line : rig.AdbLog()) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

config::PmrConfig AdbConfig(int local, int remote) {
  config::PmrConfig cfg;
  cfg.connect.emplace();
  cfg.connect->channalType = "adb";
  cfg.connect->adbChannal = config::AdbChannalConfig{local, remote};
  return cfg;
}

std::shared_ptr<const service::core::Pmr3Service> ReverseOn() {
  config::ServiceConfig c;
  c.reverse = config::ReverseConfig{true, 0, 0};
  return std::make_shared<service::core::Pmr3Service>(c);
}

class Manager : public ::testing::Test {
 protected:
  std::unique_ptr<ChannalManager> Make(
      config::PmrConfig cfg, std::shared_ptr<const service::core::Pmr3Service> service = nullptr) {
    auto m =
        std::make_unique<ChannalManager>(std::move(cfg), connector_, [service] { return service; });
    m->retryPause = 10ms;
    m->restartPause = 500ms;
    return m;
  }
  LinkRig rig;
  testing::support::LogCapture log;
  channal::hid::vx::HidVxLibrary lib_;
  channal::hid::HidConnector connector_{lib_, WYQHID_SOCKET_LIB};
};

TEST_F(Manager, AdbChannelsForwardTheirNamesPortsAndAreMadeOnce) {
  ConnectHandler h(Make(AdbConfig(10000, 20000)));
  TestRequest req(R"({"OpCode":32,"size":0})");
  TestResponse resp;
  ASSERT_TRUE(h.SendRequest(kGrade, req, &resp));
  ASSERT_TRUE(h.SendRequest(kGrade, req, &resp));
  EXPECT_EQ(rig.terminal->Forwards(), (std::vector<std::pair<int, int>>{{10004, 20004}}));
  EXPECT_EQ(rig.terminal->Connections(20004), 2);
  // The channel is made once; its hook lists the forwards before each connection and adds
  // the forward again only while the first add has not yet taken effect.
  auto cmds = Commands(rig);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "forward --list"), 2);
  EXPECT_LE(std::count(cmds.begin(), cmds.end(), "forward tcp:10004 tcp:20004"), 2);

  // A name outside the table stores nothing and starts no adb; a good one works after it.
  size_t before = rig.AdbLog().size();
  auto st = h.SendRequest("printer", req, &resp);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kErrChannalName);
  EXPECT_EQ(rig.AdbLog().size(), before);
  TestRequest main(R"({"OpCode":22})");
  ASSERT_TRUE(h.SendRequest(kMain, main, &resp));
  EXPECT_EQ(rig.terminal->Connections(20000), 1);
}

TEST_F(Manager, TransportTypeIsComparedExactly) {
  auto cfg = AdbConfig(10000, 20000);
  cfg.connect->channalType = "ADB";
  ConnectHandler h(Make(cfg));
  for (const char* name : {kMain, kScreenShare, "printer"}) {
    auto ch = h.Manager()->GetChannal(name);
    ASSERT_FALSE(ch);
    EXPECT_EQ(ch.error().What(), kErrChannalType);
  }
  EXPECT_EQ(h.Open(kMain).error().What(), kErrChannalType);
  EXPECT_EQ(h.StartActivity("com.example/.Main").error().What(), kErrChannalType);
  EXPECT_TRUE(rig.AdbLog().empty());
}

TEST_F(Manager, HidNamesShareOneConnector) {
  mw::testing::support::ScopedEnv device("WYQHID_SOCKET", rig.terminal->HidSocket());
  config::PmrConfig cfg;
  cfg.connect.emplace();
  cfg.connect->channalType = "hid";
  ConnectHandler h(Make(cfg));
  TestRequest req(R"({"OpCode":22})");
  TestResponse resp;
  ASSERT_TRUE(h.SendRequest(kMain, req, &resp));
  ASSERT_TRUE(h.SendRequest(kOther, req, &resp));
  ASSERT_TRUE(h.SendRequest("anything", req, &resp)) << "HID takes every name";
  EXPECT_EQ(rig.terminal->Requests().size(), 3u);
  EXPECT_EQ(rig.terminal->HidConnections(), 1);
}

TEST_F(Manager, ClockAndReverseWithTheChannelAndOnEveryConnection) {
  mw::testing::support::ScopedTz tz("CST-8");
  ConnectHandler h(Make(AdbConfig(10000, 20000), ReverseOn()));
  TestRequest req(R"({"OpCode":22})");
  TestResponse resp;
  ASSERT_TRUE(h.SendRequest(kMain, req, &resp));
  ASSERT_TRUE(Eventually([&] { return rig.terminal->Reverses().size() == 1; }));
  EXPECT_EQ(rig.terminal->Reverses(), (std::vector<std::pair<int, int>>{{19211, 19221}}));
  EXPECT_FALSE(rig.terminal->Clock().empty());
  auto cmds = Commands(rig);
  auto has = [&](const std::string& c) {
    return std::find(cmds.begin(), cmds.end(), c) != cmds.end();
  };
  EXPECT_TRUE(has("forward tcp:10000 tcp:20000"));
  EXPECT_TRUE(has("reverse tcp:19211 tcp:19221"));
  EXPECT_TRUE(std::any_of(cmds.begin(), cmds.end(),
                          [](const auto& c) { return c.rfind("shell date -s ", 0) == 0; }));
  // The connection's hook lists the reverses again and finds it (or adds it once more while
  // the first add is on its way).
  ASSERT_TRUE(h.SendRequest(kMain, req, &resp));
  cmds = Commands(rig);
  EXPECT_GE(std::count(cmds.begin(), cmds.end(), "reverse --list"), 3);
}

// A socket bound and not listening: the port refuses connections and cannot be forwarded.
class PortBlocker {
 public:
  explicit PortBlocker(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~PortBlocker() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST_F(Manager, RestartEndsOnlyItsOwnAdbAndRedoesThePortSetUp) {
  auto m = Make(AdbConfig(10000, 20000), ReverseOn());
  m->retryPause = 200ms;
  m->killServerLimit = 5s;
  ConnectHandler h(std::move(m));
  // The port cannot be forwarded at first, so every dial is refused until the restart; it is
  // free again by then, and the restart's forward lets the last dial through.
  PortBlocker blocker(10000);
  std::thread release([&] {
    log.WaitFor("open fail, retry time: 2", 20s);
    blocker.Release();
  });
  TestRequest req(R"({"OpCode":22})");
  TestResponse resp;
  auto st = h.SendRequest(kMain, req, &resp);
  release.join();
  ASSERT_TRUE(st) << st.error();
  auto cmds = Commands(rig);
  auto kill = std::find(cmds.begin(), cmds.end(), "kill-server");
  ASSERT_NE(kill, cmds.end());
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "kill-server"), 1);
  // After it, in whatever order the children started without waiting wrote their lines.
  std::vector<std::string> after(kill + 1, cmds.end());
  auto has = [&](const std::string& c) {
    return std::find(after.begin(), after.end(), c) != after.end();
  };
  EXPECT_TRUE(has("forward tcp:10000 tcp:20000"));
  EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                          [](const auto& c) { return c.rfind("shell date -s ", 0) == 0; }));
  EXPECT_TRUE(has("reverse --list"));
  EXPECT_TRUE(has("reverse tcp:19211 tcp:19221"));
  EXPECT_EQ(rig.terminal->Connections(20000), 1);
}

// A handler made from pmr3Config.json beside the program.
class HandlerFromFile : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    std::ofstream(rig.bin + "/pmr3Config.json", std::ios::trunc) << text;
  }
  void TearDown() override { config::SetDebug(false); }
  // A terminal client over the fake terminal's connector.
  detect::TerminalOptions Options() {
    detect::TerminalOptions o;
    o.hid = &connector_;
    return o;
  }
  LinkRig rig;
  testing::support::LogCapture log;
  channal::hid::vx::HidVxLibrary lib_;
  channal::hid::HidConnector connector_{lib_, WYQHID_SOCKET_LIB};
};

TEST_F(HandlerFromFile, WithoutAManagerEveryOperationFails) {
  struct Case {
    const char* name;
    const char* file;  // null: none
    std::string error;
  };
  std::vector<Case> cases = {
      {"no file", nullptr, ""},
      {"not JSON", "{\"connect\":", ""},
      {"no connect", R"({"debug":false})", std::string(kErrConfigLoad) + "缺少connect"},
      {"adb without ports", R"({"connect":{"channalType":"adb"}})",
       std::string(kErrConfigLoad) + "缺少adbChannal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(rig.bin + "/pmr3Config.json");
    if (c.file) Write(c.file);
    detect::Terminal env{Options()};
    auto& h = *env.Handler();
    TestRequest req(R"({"OpCode":22})");
    TestResponse resp;
    std::vector<Status> answers = {h.SendRequest(kMain, req, &resp), h.Open(kScreenShare),
                                   h.Close(kScreenShare), h.WriteRequest(kScreenShare, req),
                                   h.ReadResponse(kScreenShare, resp)};
    for (const auto& st : answers) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What().rfind(kErrConfigLoad, 0), 0u) << st.error();
      if (!c.error.empty()) {
        EXPECT_EQ(st.error().What(), c.error);
      }
    }
  }
  EXPECT_TRUE(log.Contains("pmr3 [ERROR] LoadPmr3Config"));
  EXPECT_TRUE(log.Contains("pmr3 [ERROR] GetDefaultChannalManager 缺少connect"));
  EXPECT_TRUE(rig.AdbLog().empty());
}

TEST_F(HandlerFromFile, IsMadeOnceFromTheFirstReadAndTurnsDebugOn) {
  Write(R"({"debug":true,"connect":{"channalType":"hid"}})");
  config::SetDebug(false);
  detect::Terminal env{Options()};
  std::vector<std::thread> callers;
  std::vector<ConnectHandler*> seen(4);
  for (int i = 0; i < 4; ++i) callers.emplace_back([&, i] { seen[i] = env.Handler().get(); });
  for (auto& t : callers) t.join();
  for (auto* h : seen) EXPECT_EQ(h, seen[0]);
  EXPECT_TRUE(config::DebugEnabled());
  // A later edit of the file reaches neither the transport nor the switch.
  Write(R"({"debug":false,"connect":{"channalType":"adb"}})");
  EXPECT_EQ(env.Handler()->Manager()->channalType, "hid");
  EXPECT_TRUE(config::DebugEnabled());
}

}  // namespace
}  // namespace mw::pmr3::connect::handler
