#include "mwservice/pmr3/config/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mwservice/pmr3/config/log.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::pmr3::config {
namespace {

// The service's program in <root>/inst/bin, where pmr3Config.json lies beside it.
class Pmr3ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = mw::testing::support::MakeTestDir("pmr3cfg");
    bin_ = root_ + "/inst/bin";
    ASSERT_TRUE(platform::MakeFolders(bin_, 0755));
    platform::SetExecutablePathForTesting(bin_ + "/mwservice");
    SetDebug(false);
  }
  void TearDown() override {
    SetDebug(false);
    log::SetDebug(false);
    platform::SetExecutablePathForTesting("");
  }
  void WriteConfig(const std::string& text) {
    std::ofstream(bin_ + "/pmr3Config.json", std::ios::binary | std::ios::trunc) << text;
  }

  testing::support::LogCapture log_;
  std::string root_, bin_;
};

TEST_F(Pmr3ConfigTest, KeysInAnyCaseUnknownMembersAndSecondValueIgnored) {
  WriteConfig(R"({"CONNECT":{"ChannalType":"adb","devicename":"T1","other":{"x":[1]},
      "adbchannal":{"LocalPortBase":7000,"REMOTEPORTBASE":8000},
      "screenshare":{"IMAGETYPE":"png","Quality":75,"autostart":true},
      "Server":{"URL":"https://srv/","enabledocsave":true}},
    "Debug":true,"extra":"x",
    "SERVICE":{"Http":{"Enable":true,"PORT":19300},
      "reverse":{"ENABLE":true,"remoteport":1,"LOCALPORT":2},
      "time":{"TYPE":"timestamp","timestampserver":["http://a","http://b"]}}}
    {"debug":false,"connect":{"channalType":"hid"}})");
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_TRUE(cfg->debug);
  ASSERT_TRUE(cfg->connect);
  const auto& c = *cfg->connect;
  EXPECT_EQ(c.channalType, "adb");
  EXPECT_EQ(c.deviceName, "T1");
  ASSERT_TRUE(c.adbChannal && c.screenShare && c.server);
  EXPECT_EQ(c.adbChannal->localPortBase, 7000);
  EXPECT_EQ(c.adbChannal->remotePortBase, 8000);
  EXPECT_EQ(c.screenShare->imageType, "png");
  EXPECT_EQ(c.screenShare->quality, 75);
  EXPECT_TRUE(c.screenShare->autoStart);
  EXPECT_EQ(c.server->url, "https://srv/");
  EXPECT_TRUE(c.server->enableDocSave);
  ASSERT_TRUE(cfg->service);
  const auto& s = *cfg->service;
  ASSERT_TRUE(s.http && s.reverse && s.time);
  EXPECT_TRUE(s.http->enable);
  EXPECT_EQ(s.http->port, 19300);
  EXPECT_TRUE(s.reverse->enable);
  EXPECT_EQ(s.reverse->remotePort, 1);
  EXPECT_EQ(s.reverse->localPort, 2);
  EXPECT_EQ(s.time->type, "timestamp");
  EXPECT_EQ(s.time->timeStampServer, (std::vector<std::string>{"http://a", "http://b"}));
  // LoadConfig reads the file; it does not set the switch.
  EXPECT_FALSE(DebugEnabled());
}

// Absent objects leave their records absent; inside a present one a missing number is 0, a
// missing text empty, a missing flag false.
TEST_F(Pmr3ConfigTest, AbsentRecordsAndValues) {
  struct Case {
    const char* text;
    bool connect, adb, share, server, service, http, reverse, time;
  };
  const Case cases[] = {
      {"{}", false, false, false, false, false, false, false, false},
      {R"({"connect":{},"service":{}})", true, false, false, false, true, false, false, false},
      {R"({"connect":{"adbChannal":{},"screenShare":{},"server":{}},
           "service":{"http":{},"reverse":{},"time":{}}})",
       true, true, true, true, true, true, true, true},
      {R"({"connect":{"server":{}},"service":{"time":{}}})", true, false, false, true, true, false,
       false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    WriteConfig(k.text);
    auto cfg = LoadConfig();
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_FALSE(cfg->debug);
    ASSERT_EQ(cfg->connect.has_value(), k.connect);
    ASSERT_EQ(cfg->service.has_value(), k.service);
    if (const auto& c = cfg->connect) {
      EXPECT_TRUE(c->channalType.empty() && c->deviceName.empty());
      EXPECT_EQ(c->adbChannal.has_value(), k.adb);
      EXPECT_EQ(c->screenShare.has_value(), k.share);
      EXPECT_EQ(c->server.has_value(), k.server);
      if (c->adbChannal) {
        EXPECT_EQ(c->adbChannal->localPortBase + c->adbChannal->remotePortBase, 0);
      }
      if (c->screenShare) {
        EXPECT_TRUE(c->screenShare->imageType.empty());
        EXPECT_EQ(c->screenShare->quality, 0);
        EXPECT_FALSE(c->screenShare->autoStart);
      }
      if (c->server) {
        EXPECT_TRUE(c->server->url.empty() && !c->server->enableDocSave);
      }
    }
    if (const auto& s = cfg->service) {
      EXPECT_EQ(s->http.has_value(), k.http);
      EXPECT_EQ(s->reverse.has_value(), k.reverse);
      EXPECT_EQ(s->time.has_value(), k.time);
      if (s->http) {
        EXPECT_TRUE(!s->http->enable && s->http->port == 0);
      }
      if (s->reverse) {
        EXPECT_FALSE(s->reverse->enable);
        EXPECT_EQ(s->reverse->remotePort + s->reverse->localPort, 0);
      }
      if (s->time) {
        EXPECT_TRUE(s->time->type.empty() && s->time->timeStampServer.empty());
      }
    }
  }
}

// A missing or bad file: one error line "LoadPmr3Config" with the error LoadConfig returns.
TEST_F(Pmr3ConfigTest, MissingOrBadFileIsLoggedAndReturned) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "open "},
      {R"({"connect":{"channalType":"adb",)", "syntax error"},
      {"", "unexpected end"},
      {R"({"debug":"yes"})", "cannot unmarshal string into field debug"},
      {R"({"connect":{"adbChannal":{"localPortBase":"7000"}}})", "cannot unmarshal string"},
      {R"({"service":{"time":{"TimeStampServer":"http://a"}}})", "cannot unmarshal string"},
      {R"([{"debug":true}])", "cannot unmarshal array"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text ? text : "(no file)");
    if (text) {
      WriteConfig(text);
    } else {
      std::remove((bin_ + "/pmr3Config.json").c_str());
    }
    auto cfg = LoadConfig();
    ASSERT_FALSE(cfg);
    EXPECT_NE(cfg.error().message.find(error), std::string::npos) << cfg.error();
    EXPECT_TRUE(log_.Contains("pmr3 [ERROR] LoadPmr3Config " + cfg.error().message + "\n"))
        << log_.Text();
  }
}

// Every call reads the file anew.
TEST_F(Pmr3ConfigTest, EachLoadReadsTheFile) {
  WriteConfig(R"({"connect":{"deviceName":"first"}})");
  ASSERT_TRUE(LoadConfig());
  WriteConfig(R"({"connect":{"deviceName":"second"}})");
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg && cfg->connect) << cfg.error();
  EXPECT_EQ(cfg->connect->deviceName, "second");
  std::remove((bin_ + "/pmr3Config.json").c_str());
  EXPECT_FALSE(LoadConfig());
}

// Info and error lines are written whatever the switches; debug lines only with the terminal
// client's own switch, not the service's. Values are separated by single blanks, texts too.
TEST_F(Pmr3ConfigTest, DebugSwitchAndLineShapes) {
  log::SetDebug(true);
  LogDebug("Send", "off", 1);
  LogInfo("Start", "adb", "ok", 3, true);
  LogError("Where", Error::Text("it failed"));
  EXPECT_FALSE(log_.Contains("off")) << log_.Text();
  EXPECT_TRUE(log_.Contains("pmr3 Start adb ok 3 true\n")) << log_.Text();
  EXPECT_TRUE(log_.Contains("pmr3 [ERROR] Where it failed\n")) << log_.Text();

  log::SetDebug(false);
  SetDebug(true);
  EXPECT_TRUE(DebugEnabled());
  LogDebug("Send", "on", "a", 2);
  LogInfo("Bare");
  EXPECT_TRUE(log_.Contains("pmr3 Send on a 2\n")) << log_.Text();
  EXPECT_TRUE(log_.Contains("pmr3 Bare\n")) << log_.Text();
  SetDebug(false);
  LogDebug("Send", "again");
  EXPECT_FALSE(log_.Contains("again")) << log_.Text();
}

}  // namespace
}  // namespace mw::pmr3::config
