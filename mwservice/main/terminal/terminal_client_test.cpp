// The terminal client's start and stop against pmr3Config.json beside the program, the fake
// terminal behind the fake adb (or over HID), a scripted terminal server and a fake arrival.

#include "mwservice/main/terminal/terminal_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/adb/adb_util.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/channal/pause.h"
#include "mwservice/pmr3/connect/detect/arrivals_test_support.h"
#include "mwservice/pmr3/connect/detect/device_detect.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "mwservice/pmr3/server/server.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/support/run_program.h"
#include "testing/support/test_env.h"

namespace mw::main::terminal {
namespace {

using namespace ::mw::pmr3;
using mw::testing::pmr3terminal::Reply;
using mw::testing::pmr3terminal::Request;
using pmr3::connect::channal::testing::LinkRig;
using namespace std::chrono_literals;

std::vector<std::string> Commands(const LinkRig& rig) {
  std::vector<std::string> out;
  for (const auto& line : rig.AdbLog()) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

class StartTest : public ::testing::Test {
 protected:
  StartTest() {
    pmr3::connect::detect::TerminalOptions o;
    o.hid = &connector_;
    o.detect.startDelay = 0ms;
    o.detect.retryPause = 0ms;
    o.detect.ignoreWindow = 0ms;
    o.makeNotify = [this] {
      ++notifiesMade_;
      return notify_;
    };
    client_ = std::make_unique<TerminalClient>(o);
  }
  ~StartTest() override {
    client_.reset();
    // The client's stop ends the link's pauses, the adb children and the server exchanges for
    // the whole process: the next test has them back.
    pmr3::connect::channal::ResetLinkPausesForTesting();
    pmr3::connect::channal::adb::ResetAdbForTesting();
    pmr3::server::ResumeServerExchangesForTesting();
    pmr3::config::SetDebug(false);
  }
  Status Start(common::IoPool& p) { return client_->Start(p); }
  std::shared_ptr<const pmr3::service::core::Pmr3Service> Service() const {
    return client_->Terminal()->Service();
  }
  void Write(const std::string& text) {
    std::ofstream(rig.bin + "/pmr3Config.json", std::ios::trunc) << text;
  }
  // The fake terminal's information reply.
  void AnswerInfo(const std::string& name) {
    rig.terminal->SetScript([name](const Request& r) {
      return Reply::Json({{"OpCode", r.opCode},
                          {"ErrorCode", 0},
                          {"DeviceName", name},
                          {"DeviceSn", "SN77"},
                          {"CertIdentityId", "CERT-1"}});
    });
  }

  LinkRig rig;
  testing::support::LogCapture log;
  common::IoPool pool{1};
  mw::testing::support::ScopedEnv hidEnv_{"WYQHID_SOCKET", rig.terminal->HidSocket()};
  pmr3::connect::channal::hid::vx::HidVxLibrary lib_;
  pmr3::connect::channal::hid::HidConnector connector_{lib_, WYQHID_SOCKET_LIB};
  std::shared_ptr<pmr3::connect::detect::testing::ArrivalsOnDemand> notify_ =
      std::make_shared<pmr3::connect::detect::testing::ArrivalsOnDemand>();
  std::atomic<int> notifiesMade_{0};
  std::unique_ptr<TerminalClient> client_;
};

TEST_F(StartTest, WithoutASettingsFileNothingStarts) {
  auto st = Start(pool);
  ASSERT_FALSE(st);
  EXPECT_TRUE(log.Contains("pmr3 [ERROR] StartDetect ")) << log.Text();
  EXPECT_EQ(Service(), nullptr);
  // The pages are told of arrivals even so: their detector alone is made.
  EXPECT_EQ(notifiesMade_, 1);
  EXPECT_TRUE(rig.AdbLog().empty());
}

TEST_F(StartTest, TheTimeServiceAnswersOnItsBuiltInPort) {
  Write(R"({"debug":true,"connect":{"channalType":"hid"},"service":{"http":{"enable":true}}})");
  ASSERT_TRUE(Start(pool));
  EXPECT_TRUE(pmr3::config::DebugEnabled());
  ASSERT_NE(Service(), nullptr);
  ASSERT_TRUE(log.WaitFor("time service on http://127.0.0.1:19221", 10s)) << log.Text();
  auto ran = testing::support::RunProgram(
      {"curl", "-sS", "--max-time", "20", "http://127.0.0.1:19221/get_time"}, 30s);
  ASSERT_TRUE(ran.ok) << ran.output << ran.end;
  EXPECT_EQ(ran.output.rfind(R"({"Ret":0,"Message":"","Time":")", 0), 0u) << ran.output;
  client_->Stop();
  EXPECT_FALSE(testing::support::RunProgram(
                   {"curl", "-sS", "--max-time", "5", "http://127.0.0.1:19221/get_time"}, 10s)
                   .ok);
}

// The model "RT" has its clock set; the others get the reverse, which the connection's own
// hook may have added already.
class AttachedTerminal : public StartTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AttachedTerminal, GetsItsClockOrTheReverse) {
  const std::string name = GetParam();
  const bool rt = name == "RT";
  Write(
      R"({"connect":{"channalType":"adb","adbChannal":{"localPortBase":10000,"remotePortBase":20000}},)"
      R"("service":{"reverse":{"enable":true}}})");
  AnswerInfo(name);
  ASSERT_TRUE(Start(pool));
  EXPECT_TRUE(log.Contains("pmr3 StartDetect PMR设备在程序启动时已连接，设备名称：" + name +
                           "，序列号：SN77"))
      << log.Text();
  // Making the channel sets the clock and looks at the reverses, the connection's hook looks
  // again; then Start sets the clock a second time for "RT" or looks a third time.
  auto count = [&](const std::string& prefix) {
    auto cmds = Commands(rig);
    return std::count_if(cmds.begin(), cmds.end(),
                         [&](const auto& cmd) { return cmd.rfind(prefix, 0) == 0; });
  };
  const long dates = rt ? 2 : 1, lists = rt ? 2 : 3;
  // Clock setting is a child Start does not wait for.
  EXPECT_TRUE(mw::testing::support::Eventually([&] {
    return count("shell date -s ") == dates && count("reverse --list") == lists;
  })) << ::testing::PrintToString(Commands(rig));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count("shell date -s "), dates);
  EXPECT_EQ(rig.terminal->Connections(20000), 1);
  EXPECT_EQ(rig.terminal->Reverses(), (std::vector<std::pair<int, int>>{{19211, 19221}}));
}

INSTANTIATE_TEST_SUITE_P(Models, AttachedTerminal, ::testing::Values("RT", "PMR-300"));

TEST_F(StartTest, WithoutAnAttachedTerminalThreeDialsAndNoRestart) {
  Write(
      R"({"connect":{"channalType":"adb","adbChannal":{"localPortBase":10000,"remotePortBase":20000}},)"
      R"("service":{"reverse":{"enable":true}}})");
  rig.terminal->SetAdbOnline(false);
  ASSERT_TRUE(Start(pool));
  EXPECT_EQ(
      testing::support::Occurrences(log.Text(), "pmr3 [ERROR] ChannalAdb open fail, retry time: "),
      3u);
  auto cmds = Commands(rig);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "kill-server"), 0);
  EXPECT_FALSE(log.Contains("PMR设备在程序启动时已连接"));
}

TEST_F(StartTest, TheServerActionsRunAtAnArrivalOnlyWithAServerAddress) {
  std::mutex mu;
  std::vector<std::string> paths;
  testing::httpserver::HttpServer server([&](const testing::httpserver::Request& req) {
    std::lock_guard l(mu);
    paths.push_back(req.target.substr(0, req.target.find('?')));
    testing::httpserver::Response r;
    r.headers = {{"Result-Code", "0"}};
    r.body = R"({"needUpdate":false,"certInfo":""})";
    return r;
  });
  // An empty address switches none on, the archive setting notwithstanding: the arrival
  // reaches the pages alone.
  Write(R"({"connect":{"channalType":"hid","server":{"url":"","enableDocSave":true}}})");
  AnswerInfo("PMR-300");
  ASSERT_TRUE(Start(pool));
  notify_->Arrive();
  ASSERT_TRUE(log.WaitFor("[EVENT] PMRDevice Insert", 20s)) << log.Text();
  {
    std::lock_guard l(mu);
    EXPECT_TRUE(paths.empty()) << ::testing::PrintToString(paths);
  }

  // A second start (the detector is the same) switches the server's actions on.
  Write(R"({"connect":{"channalType":"hid","server":{"url":")" + server.Url() + R"("}}})");
  ASSERT_TRUE(Start(pool));
  EXPECT_EQ(notifiesMade_, 1);
  notify_->Arrive();
  ASSERT_TRUE(mw::testing::support::Eventually(
      [&] {
        std::lock_guard l(mu);
        return paths.size() == 3;
      },
      20s));
  std::lock_guard l(mu);
  EXPECT_EQ(paths, (std::vector<std::string>{"/updateApp", "/interface/certPost", "/deviceReg"}));
}

// One Stop ends what Start began: the time service, the detector's waits; a second Stop and a
// Start after it do nothing.
TEST_F(StartTest, OneStopEndsWhatStartBeganAndASecondDoesNothing) {
  Write(R"({"connect":{"channalType":"hid"},"service":{"http":{"enable":true}}})");
  ASSERT_TRUE(Start(pool));
  ASSERT_TRUE(log.WaitFor("time service on http://127.0.0.1:19221", 10s)) << log.Text();
  ASSERT_EQ(notifiesMade_, 1);
  auto detect = client_->Terminal()->Detect();
  ASSERT_TRUE(detect);
  client_->Stop();
  EXPECT_FALSE(testing::support::RunProgram(
                   {"curl", "-sS", "--max-time", "5", "http://127.0.0.1:19221/get_time"}, 10s)
                   .ok);
  // The link is stopped: a call ends at once and nothing reaches the terminal.
  pmr3::connect::handler::GetDeviceInfoRequest req;
  pmr3::connect::handler::GetDeviceInfoResponse info;
  auto st = client_->Terminal()->Handler()->GetDeviceInfo(req, info);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().What().find(pmr3::connect::channal::hid::kErrStopped), std::string::npos)
      << st.error().What();
  EXPECT_TRUE(rig.terminal->Requests().empty());
  EXPECT_EQ(*client_->Terminal()->Detect(), *detect) << "stopped, none is made again";
  client_->Stop();
  ASSERT_TRUE(Start(pool));
  EXPECT_EQ(notifiesMade_, 1);
  EXPECT_FALSE(testing::support::RunProgram(
                   {"curl", "-sS", "--max-time", "5", "http://127.0.0.1:19221/get_time"}, 10s)
                   .ok);
}

}  // namespace
}  // namespace mw::main::terminal
