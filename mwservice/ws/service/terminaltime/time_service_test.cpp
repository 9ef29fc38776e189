#include "mwservice/ws/service/terminaltime/time_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>

#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/support/run_program.h"
#include "testing/support/test_env.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::ws::service::terminaltime {
namespace {

using mw::testing::support::Eventually;
using pmr3::connect::channal::testing::FreePort;
using namespace std::chrono_literals;

// 2024-02-29 16:30:05 UTC: already the 1st of March in UTC+8.
const auto kInstant = std::chrono::system_clock::from_time_t(1709224205);
constexpr const char* kInstantCst = "2024-03-01 00:30:05";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

struct Fetched {
  int status = 0;  // 0: no HTTP answer
  std::string headers;
  std::string body;
  std::string output;  // what curl wrote
};

// What the terminal does: one request by curl.
Fetched Fetch(int port, const std::string& target, const std::string& method = "GET") {
  std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "60", "-X", method};
  if (method == "POST") argv.insert(argv.end(), {"-d", "type=remote"});
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + target);
  auto ran = testing::support::RunProgram(std::move(argv), 90s);
  Fetched f;
  f.output = ran.output;
  size_t end = ran.output.find("\r\n\r\n");
  if (ran.output.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return f;
  f.status = std::stoi(ran.output.substr(9, 3));
  f.headers = ran.output.substr(0, end);
  f.body = ran.output.substr(end + 4);
  return f;
}

std::shared_ptr<const pmr3::service::core::Pmr3Service> ServiceOf(
    std::optional<pmr3::config::GetTimeConfig> time,
    std::optional<pmr3::config::Pmr3HttpConfig> http = {}) {
  pmr3::config::ServiceConfig c;
  c.time = std::move(time);
  c.http = std::move(http);
  return std::make_shared<pmr3::service::core::Pmr3Service>(std::move(c));
}

pmr3::config::GetTimeConfig TimeStamp(std::vector<std::string> servers) {
  return pmr3::config::GetTimeConfig{"timestamp", std::move(servers)};
}

std::string ClosedUrl() { return "http://127.0.0.1:" + std::to_string(FreePort()) + "/"; }

// Seconds since the epoch of a "YYYY-MM-DD hh:mm:ss" read as UTC+8, apart from the C
// library's own zone.
int64_t CstSeconds(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_TRUE(end && *end == '\0') << text;
  return static_cast<int64_t>(::timegm(&tm)) - 8 * 3600;
}

class TimeServiceTest : public ::testing::Test {
 protected:
  // A started service on a free port.
  std::unique_ptr<TimeService> Serve(TimeSource source) {
    auto s = std::make_unique<TimeService>(pool, 0, 1s, std::move(source));
    s->Start();
    EXPECT_TRUE(Eventually([&] { return s->BoundPort() != 0; }));
    return s;
  }

  testing::support::LogCapture log;
  ws::IoPool pool{2};
};

TEST_F(TimeServiceTest, LocalTimeInTheMachinesZone) {
  mw::testing::support::ScopedTz tz("CST-8");
  const std::pair<const char*, TimeSource> sources[] = {
      {"local", ServiceTime(ServiceOf(pmr3::config::GetTimeConfig{"local", {}}))},
      {"no time section", ServiceTime(ServiceOf(std::nullopt))},
      {"no service", ServiceTime(nullptr)},
      {"terminal client without a service",
       TerminalServiceTime(std::make_shared<pmr3::connect::detect::Terminal>())},
  };
  const std::regex shape(
      R"re(\{"Ret":0,"Message":"","Time":"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"\})re");
  for (const auto& [name, source] : sources) {
    SCOPED_TRACE(name);
    auto s = Serve(source);
    auto r = Fetch(s->BoundPort(), "/get_time");
    ASSERT_EQ(r.status, 200) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.body, m, shape)) << r.body;
    const int64_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    EXPECT_LE(std::abs(CstSeconds(m[1]) - now), 5) << m[1];
  }
}

TEST_F(TimeServiceTest, AnyMethodOnTheExactPathOnly) {
  auto s = Serve([] { return kInstant; });
  mw::testing::support::ScopedTz tz("CST-8");
  const std::string want = std::string(R"({"Ret":0,"Message":"","Time":")") + kInstantCst + "\"}";
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/get_time", 200},
      {"POST", "/get_time", 200},  // the body is not read
      {"PUT", "/get_time?type=timestamp", 200},
      {"DELETE", "/get_time", 200},
      {"GET", "/get_time/", 404},
      {"GET", "/get_time/x", 404},
      {"GET", "/GET_TIME", 404},
      {"GET", "/", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = Fetch(s->BoundPort(), c.target, c.method);
    ASSERT_EQ(r.status, c.status) << r.output;
    if (c.status != 200) continue;
    EXPECT_EQ(r.body, want);  // no line end after the JSON
    EXPECT_EQ(r.headers.find("Content-Type"), std::string::npos) << r.headers;
    EXPECT_NE(r.headers.find("Content-Length: " + std::to_string(want.size())), std::string::npos)
        << r.headers;
  }
}

TEST_F(TimeServiceTest, TimeStampAnswerIsTheFirstServerThatStampsWhateverTheOrder) {
  mw::testing::support::ScopedTz tz("CST-8");
  testing::tsa::FakeTsa failing(testing::tsa::Mode::Http500), good(testing::tsa::Mode::Rsa);
  good.SetGenTime(kInstant);
  const std::string closed = ClosedUrl();
  auto s = Serve(ServiceTime(ServiceOf(TimeStamp({failing.Url(), closed, good.Url()}))));
  const std::string want = std::string(R"({"Ret":0,"Message":"","Time":")") + kInstantCst + "\"}";
  const std::string asking = "pmr3 getTimeStampTime server=";
  size_t seen = 0;
  int failingAsked = 0;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    auto r = Fetch(s->BoundPort(), "/get_time");
    ASSERT_EQ(r.status, 200) << r.output;
    EXPECT_EQ(r.body, want);
    const std::string text = log.Text();
    const std::string part = text.substr(seen);
    seen = text.size();
    std::vector<std::string> asked;
    for (size_t p = part.find(asking); p != std::string::npos; p = part.find(asking, p + 1)) {
      size_t from = p + asking.size();
      asked.push_back(part.substr(from, part.find('\n', from) - from));
    }
    ASSERT_FALSE(asked.empty()) << part;
    EXPECT_EQ(asked.back(), good.Url()) << part;
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size()) << part;
    // One error line for each server asked before the good one, none for it.
    EXPECT_EQ(Count(part, "pmr3 [ERROR] getTimeStampTime "), asked.size() - 1) << part;
    EXPECT_EQ(Count(part, std::string("pmr3 getTimeStampTime get time success: ") + kInstantCst), 1)
        << part;
    failingAsked += static_cast<int>(std::count(asked.begin(), asked.end(), failing.Url()));
  }
  EXPECT_EQ(good.RequestCount(), 8);
  EXPECT_EQ(failing.RequestCount(), failingAsked);
}

TEST_F(TimeServiceTest, SourceErrorsAnswerRetMinusOne) {
  struct Case {
    const char* name;
    pmr3::config::GetTimeConfig time;
    const char* message;
  };
  const Case cases[] = {
      {"no servers", TimeStamp({}), pmr3::service::core::kErrNoTimeStampServer},
      {"empty type", pmr3::config::GetTimeConfig{"", {"http://127.0.0.1:1/"}},
       pmr3::service::core::kErrTimeType},
      {"unknown type", pmr3::config::GetTimeConfig{"ntp", {}}, pmr3::service::core::kErrTimeType},
      {"every server fails", TimeStamp({ClosedUrl()}),
       pmr3::service::core::kErrAllTimeStampServers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Serve(ServiceTime(ServiceOf(c.time)));
    auto r = Fetch(s->BoundPort(), "/get_time");
    ASSERT_EQ(r.status, 200) << r.output;
    EXPECT_EQ(r.body, std::string(R"({"Ret":-1,"Message":")") + c.message + R"(","Time":""})");
  }
}

TEST_F(TimeServiceTest, TerminalClientIsReadForEachRequest) {
  auto env = std::make_shared<pmr3::connect::detect::Terminal>();
  env->SetService(ServiceOf(pmr3::config::GetTimeConfig{"ntp", {}}));
  auto s = Serve(TerminalServiceTime(env));
  auto r = Fetch(s->BoundPort(), "/get_time");
  EXPECT_EQ(r.body, std::string(R"({"Ret":-1,"Message":")") + pmr3::service::core::kErrTimeType +
                        R"(","Time":""})");
  env->SetService(ServiceOf(pmr3::config::GetTimeConfig{"local", {}}));
  r = Fetch(s->BoundPort(), "/get_time");
  EXPECT_EQ(r.body.rfind(R"({"Ret":0,"Message":"","Time":")", 0), 0u) << r.body;
  s.reset();
}

// A port another socket holds, for the listener's lifetime.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  int port = 0;

 private:
  int fd_ = -1;
};

TEST_F(TimeServiceTest, TakenPortGivesUpAfterSixAttemptsWithPmr3Lines) {
  TakenPort taken;
  const std::string p = std::to_string(taken.port);
  TimeService s(pool, taken.port, 10ms, [] { return kInstant; });
  s.Start();
  ASSERT_TRUE(s.WaitEnded(10s));
  s.Stop();
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "pmr3 StartHttpService time service on http://127.0.0.1:" + p + "\n"), 1)
      << text;
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(Count(text, "pmr3 ListenAndServe 127.0.0.1:" + p + " retry times " +
                              std::to_string(n) + "\n"),
              1)
        << text;
  }
  EXPECT_EQ(Count(text, "retry times"), 6) << text;
  EXPECT_EQ(Count(text, "pmr3 [ERROR] ListenAndServe ERROR: listen tcp 127.0.0.1:" + p +
                            ": bind: Address already in use\n"),
            6)
      << text;
  // None of the websocket listeners' lines.
  EXPECT_EQ(Count(text, "monitor "), 0) << text;
  EXPECT_EQ(Count(text, "websocket "), 0) << text;
}

TEST_F(TimeServiceTest, StopEndsItServingAndBetweenAttempts) {
  {
    auto s = Serve([] { return kInstant; });
    const int port = s->BoundPort();
    ASSERT_EQ(Fetch(port, "/get_time").status, 200);
    s->Stop();
    EXPECT_TRUE(s->WaitEnded(0ms));
    EXPECT_EQ(s->BoundPort(), 0);
    auto r = Fetch(port, "/get_time");
    EXPECT_EQ(r.status, 0) << r.output;  // nothing listens any more
    EXPECT_EQ(Count(log.Text(), "[ERROR]"), 0) << log.Text();
  }
  {
    TakenPort taken;
    TimeService s(pool, taken.port, 60s, [] { return kInstant; });
    s.Start();
    ASSERT_TRUE(log.WaitFor("pmr3 [ERROR] ListenAndServe ERROR: "));
    const auto start = std::chrono::steady_clock::now();
    s.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const std::string attempt = "127.0.0.1:" + std::to_string(taken.port) + " retry times ";
    EXPECT_EQ(Count(log.Text(), attempt + "1"), 0);
    s.Start();  // not again after the stop
    s.Stop();
    EXPECT_EQ(Count(log.Text(), attempt + "0"), 1);
  }
}

TEST_F(TimeServiceTest, WithoutAPortItListensOn19221) {
  TimeService s(pool, ServiceOf(pmr3::config::GetTimeConfig{"local", {}},
                                pmr3::config::Pmr3HttpConfig{true, 0}));
  s.Start();
  ASSERT_TRUE(Eventually([&] { return s.BoundPort() != 0; }));
  EXPECT_EQ(s.BoundPort(), 19221);
  auto r = Fetch(19221, "/get_time");
  EXPECT_EQ(r.status, 200) << r.output;
  EXPECT_TRUE(log.Contains("pmr3 StartHttpService time service on http://127.0.0.1:19221\n"));
}

TEST_F(TimeServiceTest, TerminalReadsTheTimeThroughItsReverse) {
  pmr3::connect::channal::testing::LinkRig rig;
  mw::testing::support::ScopedTz tz("CST-8");
  testing::tsa::FakeTsa tsa(testing::tsa::Mode::Rsa);
  tsa.SetGenTime(kInstant);
  const int port = FreePort();
  pmr3::config::ServiceConfig c;
  c.http = pmr3::config::Pmr3HttpConfig{true, port};
  c.reverse = pmr3::config::ReverseConfig{true, 0, 0};
  c.time = TimeStamp({tsa.Url()});
  auto svc = std::make_shared<pmr3::service::core::Pmr3Service>(c);
  TimeService s(pool, svc);
  s.Start();
  ASSERT_TRUE(Eventually([&] { return s.BoundPort() != 0; }));
  EXPECT_EQ(s.BoundPort(), port);

  ASSERT_TRUE(svc->AdbAddReverseIfNotExist());
  ASSERT_TRUE(Eventually([&] { return !rig.terminal->Reverses().empty(); }));
  auto reverses = rig.terminal->Reverses();
  ASSERT_EQ(reverses.size(), 1u);
  EXPECT_EQ(reverses[0].first, 19211);
  auto r = Fetch(reverses[0].second, "/get_time");
  ASSERT_EQ(r.status, 200) << r.output;
  EXPECT_EQ(r.body, std::string(R"({"Ret":0,"Message":"","Time":")") + kInstantCst + "\"}");
}

}  // namespace
}  // namespace mw::ws::service::terminaltime
