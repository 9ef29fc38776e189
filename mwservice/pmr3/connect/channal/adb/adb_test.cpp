#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "mwservice/common/cancel_signal.h"
#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/adb/adb_util.h"
#include "mwservice/pmr3/connect/channal/adb/channal_adb.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/pause.h"
#include "platform/folders.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"

namespace mw::pmr3::connect::channal::adb {
namespace {

using channal::testing::LinkRig;
using channal::testing::TestRequest;
using channal::testing::TestResponse;
using mw::testing::pmr3terminal::Reply;
using mw::testing::support::Eventually;
using namespace std::chrono_literals;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

void WriteScript(const std::string& path, const std::string& body) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(AdbUtil, ParsesOnlyLinesOfThreePiecesWithTwoTcpPorts) {
  auto rows = ParsePortList(
      "FAKE0001 tcp:19300 tcp:19400\n"
      "  UsbFfs TCP:19211 tcp:19212\r\n"  // trimmed; "tcp" in any case
      "a tcp:1 tcp:2 extra\n"             // four pieces
      "a  tcp:1 tcp:2\n"                  // a double blank makes an empty piece
      "a localabstract:x tcp:2\n"         // another kind of socket
      "a tcp:1 tcp:x\n"                   // not a number
      "a tcp:1:2 tcp:3\n"
      "\n"
      "last tcp:7 tcp:8");  // no line feed at the end
  EXPECT_EQ(rows,
            (std::vector<std::pair<int32_t, int32_t>>{{19300, 19400}, {19211, 19212}, {7, 8}}));
}

TEST(AdbUtil, SearchesBelowTheProgramFolderThenPath) {
  LinkRig rig;  // installs the fake as pmr3/adb/adb
  std::filesystem::remove(rig.bin + "/pmr3/adb/adb");
  auto found = FindAdb();
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->found);
  EXPECT_EQ(found->path, "adb");

  // Later places lose to earlier ones.
  const std::vector<std::string> places = {"pmr3/adb/adb", "adb/adb", "../seal/ZavroSeal/adb/adb"};
  for (const auto& rel : places) {
    std::string p = platform::JoinPath(rig.bin, rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::filesystem::create_symlink(FAKEADB_BIN, p);
    found = FindAdb();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->found);
    EXPECT_EQ(found->path, p);
  }

  // A found file gets the library path of pmr3/adb; one from PATH runs without the edit.
  ASSERT_TRUE(StartAdbAndWait({"forward", "--list"}));
  for (const auto& rel : places) std::filesystem::remove(platform::JoinPath(rig.bin, rel));
  std::string pathDir = rig.dir + "/path";
  std::filesystem::create_directories(pathDir);
  std::filesystem::create_symlink(FAKEADB_BIN, pathDir + "/adb");
  mw::testing::support::ScopedEnv path("PATH", pathDir + ":" + std::getenv("PATH"));
  mw::testing::support::ScopedEnv noLib("LD_LIBRARY_PATH", "");
  ::unsetenv("LD_LIBRARY_PATH");
  ASSERT_TRUE(StartAdbAndWait({"reverse", "--list"}));
  auto log = rig.AdbLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "forward --list\tLD_LIBRARY_PATH=" + rig.bin + "/pmr3/adb");
  EXPECT_EQ(log[1], "reverse --list\tLD_LIBRARY_PATH unset");
}

TEST(AdbUtil, ListsForwardsAndAddsOnlyAMissingOne) {
  LinkRig rig;
  mw::testing::support::LogCapture log;
  int port = channal::testing::FreePort();
  ASSERT_TRUE(AdbAddForwardIfNotExist(port, 20000));
  ASSERT_TRUE(Eventually([&] { return rig.terminal->Forwards().size() == 1; }));
  ASSERT_TRUE(AdbAddForwardIfNotExist(port, 20000));
  auto list = ListForward();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<ForwardMap>{{port, 20000}}));
  ASSERT_TRUE(AddReverse(19211, 19221));
  ASSERT_TRUE(Eventually([&] { return rig.terminal->Reverses().size() == 1; }));
  auto rev = ListReverse();
  ASSERT_TRUE(rev);
  EXPECT_EQ(*rev, (std::vector<ReverseMap>{{19211, 19221}}));

  std::string p = std::to_string(port);
  auto calls = rig.AdbLog();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].substr(0, calls[0].find('\t')), "forward --list");
  EXPECT_EQ(calls[1].substr(0, calls[1].find('\t')), "forward tcp:" + p + " tcp:20000");
  EXPECT_EQ(calls[2].substr(0, calls[2].find('\t')), "forward --list");
  EXPECT_TRUE(
      log.WaitFor("pmr3 AdbUtil forward local=" + p + " remote:20000  exist, not need add"));
  EXPECT_TRUE(log.Contains("pmr3 AdbUtil run adb forward local=" + p + ", remote=20000 success"));
  EXPECT_TRUE(log.Contains("pmr3 AdbUtil adb path = " + rig.bin + "/pmr3/adb/adb"));
  EXPECT_TRUE(log.Contains("pmr3 AdbUtil adb env = +LD_LIBRARY_PATH=" + rig.bin + "/pmr3/adb"));

  // A list that fails still leads to the add (which is started and not waited for).
  rig.terminal->SetAdbOnline(false);
  EXPECT_TRUE(AdbAddForwardIfNotExist(port + 1, 20001));
  EXPECT_TRUE(Eventually([&] {
    calls = rig.AdbLog();
    return calls.back().rfind("forward tcp:" + std::to_string(port + 1) + " tcp:20001", 0) == 0;
  }));
  EXPECT_EQ(calls[calls.size() - 2].substr(0, 14), "forward --list");
}

TEST(AdbUtil, SetTimeWritesLocalTime) {
  LinkRig rig;
  mw::testing::support::ScopedTz tz("CST-8");
  // 2026-03-04 23:05:06 UTC is the 5th in UTC+8.
  auto t = std::chrono::system_clock::from_time_t(1772665506);
  ASSERT_TRUE(SetTime(t));
  ASSERT_TRUE(Eventually([&] { return !rig.terminal->Clock().empty(); }));
  EXPECT_EQ(rig.terminal->Clock(), "20260305.070506");
  EXPECT_EQ(rig.AdbLog().at(0).substr(0, rig.AdbLog()[0].find('\t')),
            "shell date -s 20260305.070506");
}

TEST(AdbUtil, ChildrenStartedWithoutWaitingEndAtTheStop) {
  LinkRig rig;
  std::filesystem::remove(rig.bin + "/pmr3/adb/adb");
  WriteScript(rig.bin + "/pmr3/adb/adb", "exec sleep 30");
  ASSERT_TRUE(StartAdb({"shell", "am", "start", "-n", "x/.Y"}));
  ASSERT_TRUE(StartAdb({"shell", "am", "start", "-n", "x/.Z"}));
  EXPECT_EQ(AdbChildrenRunning(), 2u);
  auto start = std::chrono::steady_clock::now();
  StopAdbChildren();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(AdbChildrenRunning(), 0u);
  EXPECT_FALSE(StartAdb({"kill-server"})) << "no child starts after the stop";
  EXPECT_FALSE(StartAdbAndWait({"forward", "--list"}));
  ResetAdbForTesting();

  // A run past its limit is ended and fails.
  auto ran = StartAdbAndWait({"forward", "--list"}, 200ms);
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().What().find("timeout"), std::string::npos) << ran.error();
}

class AdbChannel : public ::testing::Test {
 protected:
  AdbChannel() {
    ch.LocalPort = channal::testing::FreePort();
    ch.RemotePort = 20004;
    ch.Url = "127.0.0.1:" + std::to_string(ch.LocalPort);
    ch.RetryPause = 20ms;
    // Long enough for the restart's adb forward to take effect.
    ch.RestartPause = 500ms;
  }
  LinkRig rig;
  mw::testing::support::LogCapture log;
  ChannalAdb ch;
};

TEST_F(AdbChannel, DialsAsOftenAsTheParameterSaysAndRestartsAdbOnlyWhenAllowed) {
  int restarts = 0;
  ch.AdbReStartCallBack = [&]() -> Status {
    ++restarts;
    return StartAdbForward(ch.LocalPort, ch.RemotePort);
  };
  // Three attempts, restart off: three dials, the third one's error.
  channal::ChannalParam three{3, true};
  TestRequest req(R"({"OpCode":22})");
  TestResponse resp;
  auto st = ch.SendWithParam(req, &resp, &three);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().What().find("Connection refused"), std::string::npos) << st.error();
  EXPECT_TRUE(log.WaitFor("retry time: 2"));
  EXPECT_EQ(Count(log.Text(), "pmr3 [ERROR] ChannalAdb open fail, retry time: "), 3u);
  EXPECT_EQ(restarts, 0);

  // The channel's own 0 means 10 dials, then the restart, its pause and a last dial, which
  // the restart's forward lets through.
  ASSERT_TRUE(ch.Send(req, &resp)) << "restart and last dial";
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(log.WaitFor("retry time: 9"));
  EXPECT_EQ(Count(log.Text(), "open fail, retry time: "), 13u);
  EXPECT_EQ(rig.terminal->Connections(20004), 1);

  // Forward gone, restart failing: its error is the answer.
  ASSERT_TRUE(StartAdbAndWait({"kill-server"}));
  ch.AdbReStartCallBack = [] { return Status(Fail("restart failed")); };
  st = ch.Send(req, &resp);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "restart failed");
}

TEST_F(AdbChannel, ForEverDialsUntilTheTerminalAnswersOrTheServiceStops) {
  channal::ChannalParam forever{-1, true};
  std::thread later([&] {
    log.WaitFor("retry time: 4");
    (void)StartAdbForward(ch.LocalPort, ch.RemotePort);
  });
  ASSERT_TRUE(ch.Open(&forever));
  later.join();
  EXPECT_TRUE(ch.Close());
  EXPECT_TRUE(ch.Close()) << "nothing stored: nothing to do";

  ASSERT_TRUE(StartAdbAndWait({"kill-server"}));
  size_t failed = Count(log.Text(), "open fail, retry time: ");
  auto pending = std::async(std::launch::async, [&] { return ch.Open(&forever); });
  ASSERT_TRUE(
      Eventually([&] { return Count(log.Text(), "open fail, retry time: ") >= failed + 2; }));
  channal::StopLinkPauses();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto st = pending.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "终端连接已停止");
}

TEST_F(AdbChannel, HooksRunAroundTheConnection) {
  ASSERT_TRUE(StartAdbForward(ch.LocalPort, ch.RemotePort));
  ASSERT_TRUE(Eventually([&] { return !rig.terminal->Forwards().empty(); }));
  int before = 0, opened = 0;
  ch.AdbBeforeConnection = [&] {
    ++before;
    return Status();
  };
  ch.AdbConnectionOpen = [&](TcpConnection&) {
    ++opened;
    return Status();
  };
  TestRequest req(R"({"OpCode":22})");
  TestResponse resp;
  ASSERT_TRUE(ch.Send(req, &resp));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(opened, 1);

  ch.AdbBeforeConnection = [] { return Status(Fail("no forward")); };
  auto st = ch.Send(req, &resp);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "adbBeforeConnection callback fail: no forward");
  ch.AdbBeforeConnection = nullptr;
  ch.AdbConnectionOpen = [](TcpConnection&) { return Status(Fail("no reverse")); };
  st = ch.Open(nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "adbConnectionOpen callback fail: no reverse");
  EXPECT_TRUE(log.WaitFor("pmr3 [ERROR] ChannalAdb adbConnectionOpen callback fail: no reverse"));
}

TEST_F(AdbChannel, TwoExchangesRunAtOnceEachOnItsOwnConnection) {
  ASSERT_TRUE(StartAdbForward(ch.LocalPort, ch.RemotePort));
  ASSERT_TRUE(Eventually([&] { return !rig.terminal->Forwards().empty(); }));
  std::promise<void> second;
  auto secondSeen = second.get_future().share();
  rig.terminal->SetScript([&](const mw::testing::pmr3terminal::Request& r) {
    if (r.opCode == 1) {
      // The first waits until the second has arrived beside it.
      secondSeen.wait_for(10s);
    } else {
      second.set_value();
    }
    return Reply::Json({{"OpCode", r.opCode}});
  });
  auto first = std::async(std::launch::async, [&] {
    TestRequest req(R"({"OpCode":1,"Length":0})");
    TestResponse resp;
    return ch.Send(req, &resp);
  });
  ASSERT_TRUE(rig.terminal->WaitForRequests(1));
  TestRequest req(R"({"OpCode":9})");
  TestResponse resp;
  ASSERT_TRUE(ch.Send(req, &resp));
  EXPECT_EQ(secondSeen.wait_for(0s), std::future_status::ready);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(rig.terminal->Connections(20004), 2);
}

// A terminal that never answers holds an exchange no longer than the idle limit, nor past the
// page whose call it serves.
TEST_F(AdbChannel, ASilentTerminalHoldsAnExchangeUntilTheIdleLimitOrItsPageGoes) {
  ASSERT_TRUE(StartAdbForward(ch.LocalPort, ch.RemotePort));
  ASSERT_TRUE(Eventually([&] { return !rig.terminal->Forwards().empty(); }));
  rig.terminal->SetScript([](const auto&) { return Reply::Nothing(); });
  TestRequest req(R"({"OpCode":22})");
  ch.IdleLimit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  TestResponse resp;
  auto st = ch.Send(req, &resp);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), channal::kErrIdle);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  ch.IdleLimit = 0ms;  // no limit: only the page ends it
  auto page = std::make_shared<common::CancelSignal>();
  auto call = std::async(std::launch::async, [&] {
    common::ScopedCancel scope(page);
    TestResponse r;
    return ch.Send(req, &r);
  });
  ASSERT_TRUE(rig.terminal->WaitForRequests(2));
  EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout);
  page->Cancel();
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  st = call.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), common::kCancelled);
  EXPECT_EQ(rig.terminal->Connections(20004), 2);
}

// A stream is its opener's alone: a second one of the channel is another connection, and
// closing one leaves the other carrying frames.
TEST_F(AdbChannel, EachStreamIsAConnectionOfItsOwn) {
  ASSERT_TRUE(StartAdbForward(ch.LocalPort, ch.RemotePort));
  ASSERT_TRUE(Eventually([&] { return !rig.terminal->Forwards().empty(); }));
  auto first = ch.OpenStream(nullptr);
  auto second = ch.OpenStream(nullptr);
  ASSERT_TRUE(first && second);
  auto blocked = std::async(std::launch::async, [&] {
    TestResponse r;
    return (*first)->ReadMessage(r);
  });
  (*first)->Close();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  TestRequest req(R"({"OpCode":9})");
  ASSERT_TRUE((*second)->WriteMessage(req));
  TestResponse resp;
  ASSERT_TRUE((*second)->ReadMessage(resp));
  EXPECT_EQ(resp.json["OpCode"], 9);
  EXPECT_EQ(rig.terminal->Connections(20004), 2);
  TestResponse none;
  EXPECT_EQ(ch.ReadMessage(none).error().What(), kErrNoConnection) << "the channel stores none";
}

TEST_F(AdbChannel, StoredConnectionCarriesFramesBothWays) {
  const std::string json = R"({"OpCode":9,"Secret":"s3cret"})";
  TestRequest req(json);
  EXPECT_EQ(ch.WriteMessage(req).error().What(), kErrNoConnection);
  TestResponse resp;
  EXPECT_EQ(ch.ReadMessage(resp).error().What(), kErrNoConnection);

  ASSERT_TRUE(StartAdbForward(ch.LocalPort, ch.RemotePort));
  ASSERT_TRUE(Eventually([&] { return !rig.terminal->Forwards().empty(); }));
  config::SetDebug(true);
  ASSERT_TRUE(ch.Open(nullptr));
  ASSERT_TRUE(ch.WriteMessage(req));
  ASSERT_TRUE(ch.ReadMessage(resp));
  EXPECT_EQ(resp.json["OpCode"], 9);
  // A reader blocked on the stored connection wakes when it is closed.
  auto blocked = std::async(std::launch::async, [&] {
    TestResponse r;
    return ch.ReadMessage(r);
  });
  rig.terminal->SetScript([](const auto&) { return Reply::Nothing(); });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(ch.Close());
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  config::SetDebug(false);
  EXPECT_EQ(rig.terminal->Connections(20004), 1);
  EXPECT_TRUE(log.WaitFor("pmr3 ChannalAdb Open Success"));
  EXPECT_FALSE(log.Contains("s3cret")) << "the frame log masks secrets";
  EXPECT_TRUE(log.Contains(R"(writeMessage: {"OpCode":9,"Secret":"**********"}, jsonLen=)" +
                           std::to_string(json.size())));
}

}  // namespace
}  // namespace mw::pmr3::connect::channal::adb

namespace mw::pmr3::connect::channal::adb {
namespace {

bool Refused(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return refused;
}

// Debian's adb without a device answers the commands as the fake does without a terminal.
TEST(DebianAdb, AnswersAsTheFakeWithoutATerminal) {
  if (!std::filesystem::exists("/usr/bin/adb")) {
    GTEST_SKIP() << "/usr/bin/adb is not installed (scripts/setup installs it)";
  }
  LinkRig rig;
  std::filesystem::remove(rig.bin + "/pmr3/adb/adb");  // found on PATH then
  std::filesystem::create_directories(rig.dir + "/home");
  mw::testing::support::ScopedEnv home("HOME", rig.dir + "/home");
  int port = channal::testing::FreePort();
  mw::testing::support::ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(port));
  struct KillServer {
    ~KillServer() { (void)StartAdbAndWait({"kill-server"}); }
  } atEnd;

  auto forwards = ListForward();
  ASSERT_TRUE(forwards) << forwards.error();
  EXPECT_TRUE(forwards->empty());
  EXPECT_FALSE(Refused(port)) << "the list started adb's server";
  auto reverses = ListReverse();
  ASSERT_FALSE(reverses);
  EXPECT_EQ(reverses.error().What(), "adb reverse: exit status 1");
  auto forward = StartAdbAndWait({"forward", "tcp:19300", "tcp:19400"});
  ASSERT_FALSE(forward);
  EXPECT_EQ(forward.error().What(), "adb forward: exit status 1");

  ASSERT_TRUE(StartAdbAndWait({"kill-server"}));
  EXPECT_TRUE(mw::testing::support::Eventually([&] { return Refused(port); }));
}

}  // namespace
}  // namespace mw::pmr3::connect::channal::adb
