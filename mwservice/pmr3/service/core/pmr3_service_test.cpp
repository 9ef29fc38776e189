#include "mwservice/pmr3/service/core/pmr3_service.h"

#include <time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::pmr3::service::core {
namespace {

using connect::channal::testing::FreePort;
using connect::channal::testing::LinkRig;
using mw::testing::support::Eventually;
using namespace std::chrono_literals;

// The adb arguments of each run, without the environment the fake logs beside them.
std::vector<std::string> AdbArgs(const LinkRig& rig) {
  std::vector<std::string> out;
  for (const auto& line : rig.AdbLog()) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string ClosedUrl() { return "http://127.0.0.1:" + std::to_string(FreePort()) + "/"; }

TEST(Pmr3ServiceReverse, AddsTheConfiguredPortsWhenNotListed) {
  struct Case {
    const char* name;
    int httpPort, remotePort, localPort;
    const char* command;
  };
  const Case cases[] = {
      {"all built in", 0, 0, 0, "reverse tcp:19211 tcp:19221"},
      {"the time service's port", 19300, 0, 0, "reverse tcp:19211 tcp:19300"},
      {"both set", 19300, 19400, 19401, "reverse tcp:19400 tcp:19401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    config::ServiceConfig cfg;
    cfg.http = config::Pmr3HttpConfig{true, c.httpPort};
    cfg.reverse = config::ReverseConfig{true, c.remotePort, c.localPort};
    ASSERT_TRUE(Pmr3Service(cfg).AdbAddReverseIfNotExist());
    ASSERT_TRUE(Eventually([&] { return AdbArgs(rig).size() == 2; }));
    EXPECT_EQ(AdbArgs(rig), (std::vector<std::string>{"reverse --list", c.command}));
  }
}

TEST(Pmr3ServiceReverse, ListedRowLeadsToNoCommandAndAnotherRowDoesNot) {
  LinkRig rig;
  testing::support::LogCapture log;
  const Pmr3Service svc{config::ServiceConfig{}};
  ASSERT_TRUE(svc.AdbAddReverseIfNotExist());
  ASSERT_TRUE(Eventually([&] { return rig.terminal->Reverses().size() == 1; }));
  EXPECT_TRUE(
      log.WaitFor("pmr3 runAdbReverse run adb reverse remote=19211, local=19221 success\n"));

  ASSERT_TRUE(svc.AdbAddReverseIfNotExist());
  EXPECT_TRUE(log.WaitFor(
      "pmr3 adbAddReverseIfNotExist reverse remote:19211 local=19221 exist, not need add\n"));
  std::this_thread::sleep_for(200ms);  // room for a command that should not come
  EXPECT_EQ(AdbArgs(rig), (std::vector<std::string>{"reverse --list", "reverse tcp:19211 tcp:19221",
                                                    "reverse --list"}));

  // The terminal's port mapped to another PC port is not the reverse asked for.
  config::ServiceConfig other;
  other.http = config::Pmr3HttpConfig{true, 19300};
  ASSERT_TRUE(Pmr3Service(other).AdbAddReverseIfNotExist());
  ASSERT_TRUE(Eventually([&] { return AdbArgs(rig).size() == 5; }));
  EXPECT_EQ(AdbArgs(rig).back(), "reverse tcp:19211 tcp:19300");
}

// Seconds since the epoch of the fake's "YYYYMMDD.hhmmss" read as UTC+8, apart from the C
// library's own zone.
int64_t CstSeconds(const std::string& clock) {
  std::tm tm{};
  const char* end = ::strptime(clock.c_str(), "%Y%m%d.%H%M%S", &tm);
  EXPECT_TRUE(end && *end == '\0') << clock;
  return static_cast<int64_t>(::timegm(&tm)) - 8 * 3600;
}

TEST(Pmr3ServiceSetTime, SetsTheTerminalsClockToTheSourcesLocalTime) {
  mw::testing::support::ScopedTz tz("CST-8");
  {
    LinkRig rig;
    testing::support::LogCapture log;
    config::ServiceConfig cfg;
    cfg.time = config::GetTimeConfig{"local", {}};
    ASSERT_TRUE(Pmr3Service(cfg).AdbSetTime());
    ASSERT_TRUE(Eventually([&] { return !rig.terminal->Clock().empty(); }));
    const int64_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    EXPECT_LE(std::abs(CstSeconds(rig.terminal->Clock()) - now), 5) << rig.terminal->Clock();
    EXPECT_TRUE(log.Contains("pmr3 runAdbSetTime set time to "));
  }
  {
    // 2024-02-29 16:30:05 UTC, the 1st of March in UTC+8.
    LinkRig rig;
    testing::tsa::FakeTsa tsa(testing::tsa::Mode::Rsa);
    tsa.SetGenTime(std::chrono::system_clock::from_time_t(1709224205));
    config::ServiceConfig cfg;
    cfg.time = config::GetTimeConfig{"timestamp", {tsa.Url()}};
    ASSERT_TRUE(Pmr3Service(cfg).AdbSetTime());
    ASSERT_TRUE(Eventually([&] { return !rig.terminal->Clock().empty(); }));
    EXPECT_EQ(rig.terminal->Clock(), "20240301.003005");
    EXPECT_EQ(AdbArgs(rig), (std::vector<std::string>{"shell date -s 20240301.003005"}));
  }
}

TEST(Pmr3ServiceSetTime, SourceThatFailsStartsNoAdb) {
  testing::tsa::FakeTsa failing(testing::tsa::Mode::Http500);
  struct Case {
    const char* name;
    config::GetTimeConfig time;
    const char* error;
    size_t serverErrors;
  };
  const Case cases[] = {
      {"every server fails",
       {"timestamp", {failing.Url(), ClosedUrl()}},
       kErrAllTimeStampServers,
       2},
      {"no servers", {"timestamp", {}}, kErrNoTimeStampServer, 0},
      {"unknown type", {"ntp", {}}, kErrTimeType, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    testing::support::LogCapture log;
    config::ServiceConfig cfg;
    cfg.time = c.time;
    auto st = Pmr3Service(cfg).AdbSetTime();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.error);
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, std::string("pmr3 [ERROR] runAdbSetTime ") + c.error + "\n"), 1) << text;
    EXPECT_EQ(Count(text, "pmr3 [ERROR] getTimeStampTime "), c.serverErrors) << text;
    EXPECT_TRUE(rig.AdbLog().empty());
    EXPECT_TRUE(rig.terminal->Clock().empty());
  }
}

}  // namespace
}  // namespace mw::pmr3::service::core
