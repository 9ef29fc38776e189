// How the program ends, started from an install tree with the soft key's driver loaded, so
// that its device-event wait thread sits in the library: every way out stops that thread
// before the process goes, and ends with the code meant for it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mwservice/main/service_test_support.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

constexpr char kWaitStopped[] = "SKF-softskf waitRoutineLoop softskfstopped.";
constexpr char kStopped[] = "Zavro Middleware Service Stopped";

// No sanitizer report, and the driver was unloaded after its wait, when one had started,
// had ended.
void ExpectOrderlyEnd(const std::string& out) {
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(out.find(report), std::string::npos) << out;
  }
  size_t unload = out.find("UnloadAllDriver unload SKF softskf");
  EXPECT_NE(unload, std::string::npos) << out;
  if (out.find("SKF-softskf StartWaitRoutine") != std::string::npos) {
    EXPECT_LT(out.find(kWaitStopped), unload) << out;
  }
}

class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(InstallDemoKey(tree_)); }
  testing::InstallTree tree_;
};

TEST_F(Shutdown, ListenerGivingUpOnATakenPortEndsWithCodeOne) {
  tree_.Config("{}");
  testing::HeldPort held(18210, true);
  ASSERT_TRUE(held.Ok());
  auto p = tree_.Start();
  EXPECT_EQ(p->Wait(30s), 1) << p->Output();
  std::string out = p->Output();
  EXPECT_NE(out.find("127.0.0.1:18210 retry times 5"), std::string::npos) << out;
  ExpectOrderlyEnd(out);
  EXPECT_LT(out.find(kWaitStopped), out.find(kStopped)) << out;
}

TEST_F(Shutdown, TerminationSignalsStopTheServiceWithCodeZero) {
  // A port of its own: the connections the service closes leave it in TIME_WAIT.
  constexpr uint16_t kPort = 28210;
  tree_.Config(R"({"mw-service":{"port":28210}})");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    auto p = tree_.Start();
    ASSERT_TRUE(testing::WaitPortOpen(kPort)) << p->Output();
    // A page is connected and the key is listed: its connection thread and the driver's
    // wait thread run when the signal comes.
    mw::testing::wsclient::ClientOptions o;
    o.path = "/middleware";
    auto c = mw::testing::wsclient::WsClient::Connect(kPort, o);
    ASSERT_TRUE(c) << c.error().message;
    std::string devices = testing::DevicesWithKey(**c, "DEMO");
    ASSERT_NE(devices.find("-DEMO\""), std::string::npos) << devices;

    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(p->Pid(), sig), 0);
    EXPECT_EQ(p->Wait(15s), 0) << p->Output();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    EXPECT_TRUE((*c)->WaitClosed(1s));
    std::string out = p->Output();
    ExpectOrderlyEnd(out);
    EXPECT_LT(out.find(kWaitStopped), out.find(kStopped)) << out;
  }
}

// With a page connected, an idle HTTP connection, a dialog's callback connection and the
// key's wait thread in its library, the stop joins every thread the service started.
TEST(ShutdownThreads, TheStopJoinsEveryThreadTheServiceStarted) {
  testing::InstallTree tree(MW_THREADS_PROBE_BINARY);
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  // The log goes to its file: the writer thread is among those the stop ends.
  tree.Config(
      R"({"mw-service":{"port":28210},"http-service":{"enable":true},"log":{"logOut":"file"}})");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(28210)) << p->Output();
  ASSERT_TRUE(testing::WaitPortOpen(18215)) << p->Output();
  mw::testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto c = mw::testing::wsclient::WsClient::Connect(28210, o);
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_NE(testing::DevicesWithKey(**c, "DEMO").find("-DEMO\""), std::string::npos);
  auto http = mw::testing::wsclient::HttpKeptOpen(
      18215, "OPTIONS /view HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(http) << http.error().message;
  EXPECT_EQ(http->head.rfind("HTTP/1.1 204", 0), 0u) << http->head;
  const int ui = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(19211);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(ui, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  ASSERT_EQ(::kill(p->Pid(), SIGTERM), 0);
  EXPECT_EQ(p->Wait(15s), 0) << p->Output();
  const std::string out = p->Output();
  EXPECT_NE(out.find("threads left by the service: 0 ("), std::string::npos) << out;
  ::close(http->fd);
  ::close(ui);
}

// The terminal client's time service answers, and the stop ends it with the rest.
TEST(ShutdownThreads, TheTerminalClientsTimeServiceEndsInTheOrderlyStop) {
  testing::InstallTree tree(MW_THREADS_PROBE_BINARY);
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  tree.Config(R"({"mw-service":{"port":28210,"pmr3-enable":true}})");
  tree.Write("pmr3Config.json",
             R"({"connect":{"channalType":"hid"},"service":{"http":{"enable":true}}})");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(28210)) << p->Output();
  ASSERT_TRUE(testing::WaitPortOpen(19221)) << p->Output();
  auto time = testing::Curl("http://127.0.0.1:19221/get_time");
  EXPECT_EQ(time.status, 200);
  EXPECT_EQ(time.body.rfind(R"({"Ret":0,"Message":"","Time":")", 0), 0u) << time.body;

  ASSERT_EQ(::kill(p->Pid(), SIGTERM), 0);
  EXPECT_EQ(p->Wait(15s), 0) << p->Output();
  const std::string out = p->Output();
  EXPECT_EQ(out.find("pmr3 start Error:"), std::string::npos) << out;
  EXPECT_NE(out.find("threads left by the service: 0 ("), std::string::npos) << out;
  EXPECT_NE(out.find(kStopped), std::string::npos) << out;
  ExpectOrderlyEnd(out);
}

TEST_F(Shutdown, StartupFailureWhileTheDriversLoadEndsWithCodeOne) {
  tree_.Config("{}", false);  // no serverPoolsConfig.json
  auto p = tree_.Start();
  EXPECT_EQ(p->Wait(30s), 1) << p->Output();
  std::string out = p->Output();
  EXPECT_NE(out.find("Init Server Pool Error:"), std::string::npos) << out;
  ExpectOrderlyEnd(out);
}

}  // namespace
}  // namespace mw::main
