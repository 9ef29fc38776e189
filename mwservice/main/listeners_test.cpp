// What the program's listeners admit, from outside: another local user's connections, and
// floods of connections that never finish their request under the usual descriptor limit.
// Each test runs in a network namespace of its own.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/main/service_test_support.h"
#include "testing/support/eventually.h"
#include "testing/support/peer_flood.h"
#include "testing/wsclient/ws_client.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

constexpr uid_t kOtherUser = 65534;

std::string Upgrade(const std::string& path) {
  return "GET " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A frame of the dialogs' callback server.
std::string DialogFrame() {
  const std::string body = R"({"name":"getPasswordParam","data":"{\"id\":\"n\"}"})";
  std::string f = "$$$$";
  for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>((body.size() >> shift) & 0xff));
  return f + body;
}

// The open descriptors of a process.
int Descriptors(pid_t pid) {
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

// The most descriptors a process had open at once while this watched it.
class DescriptorWatch {
 public:
  explicit DescriptorWatch(pid_t pid)
      : thread_([this, pid] {
          while (!done_) {
            most_ = std::max(most_.load(), Descriptors(pid));
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~DescriptorWatch() { Most(); }
  int Most() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return most_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> most_{0};
  std::thread thread_;
};

// The mw page's welcome, without an Origin (a script of the user's own).
bool PageServed(uint16_t port = 18210) {
  mw::testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto c = mw::testing::wsclient::WsClient::Connect(port, o);
  if (!c) return false;
  auto w = (*c)->Call(R"(0|{"name":"t","time":1,"version":2})");
  return w && w->find(R"("acceptVersion":2)") != std::string::npos;
}

// The service started with the descriptor limit most desktops give a process.
std::unique_ptr<testing::Program> StartUnderTheUsualLimit(testing::InstallTree& tree) {
  return testing::Program::Start({"prlimit", "--nofile=1024:1024", tree.Exe()}, tree.Bin());
}

TEST(Listeners, AnotherUserIsRefusedByEveryListenerTheOwnUserIsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  testing::InstallTree tree;
  tree.Config(R"({"mw-service":{"seal-enable":true,"pmr3-enable":true},)"
              R"("old-service":{"p11-service":{"enable":true}},"http-service":{"enable":true}})");
  tree.Write("pmr3Config.json",
             R"({"connect":{"channalType":"hid"},"service":{"http":{"enable":true}}})");
  tree.Write("page.txt", "the user's own file");
  auto p = tree.Start();
  const std::string view = "/view?file=" + tree.Bin() + "/page.txt";
  struct Case {
    const char* name;
    uint16_t port;
    std::string request;
  } cases[] = {
      {"mw", 18210, Upgrade("/middleware")},
      {"seal", 18211, Upgrade("/seal")},
      {"pmr3", 18212, Upgrade("/pmr3")},
      {"p11", 17212, Upgrade("/test")},
      {"/view", 18215, Get(view)},
      {"/get_mw_status", 18215, Get("/get_mw_status")},
      {"time service", 19221, Get("/get_time")},
      {"dialogs", 19211, DialogFrame()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(testing::WaitPortOpen(c.port)) << c.name << "\n" << p->Output();
    mw::testing::support::PeerFlood other(c.port, 1, c.request, kOtherUser, 20s);
    ASSERT_TRUE(other.WaitConnected(20s)) << c.name;
    auto o = other.Wait(30s);
    ASSERT_TRUE(o) << c.name;
    EXPECT_EQ(o->failed, 0) << c.name << " " << o->step;
    EXPECT_EQ(o->closed, 1) << c.name;  // nothing answered
  }
  // The own user's clients, without Origin, Referer or Sec-Fetch-Site.
  EXPECT_TRUE(PageServed());
  auto file = testing::Curl("http://127.0.0.1:18215" + view);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "the user's own file");
  EXPECT_EQ(testing::Curl("http://127.0.0.1:19221/get_time").status, 200);
  ASSERT_TRUE(p->WaitOutput("refused a connection of user 65534", 10s)) << p->Output();
  const std::string out = p->Output();
  size_t refusals = 0;
  for (size_t at = 0;
       (at = out.find("refused a connection of user 65534", at)) != std::string::npos; ++at) {
    ++refusals;
  }
  EXPECT_EQ(refusals, std::size(cases)) << out;
}

// Half-open connections of another user never take a place: they are closed on arrival.
TEST(Listeners, AnotherUsersHalfOpenFloodIsClosedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  testing::InstallTree tree;
  // A deadline that cannot be what closes them.
  tree.Config(R"({"requestTimeout":600})");
  auto p = StartUnderTheUsualLimit(tree);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  mw::testing::support::PeerFlood flood(
      18210, 2000, "GET /middleware HTTP/1.1\r\nHost: 127.0.0.1\r\n", kOtherUser, 120s);
  ASSERT_TRUE(flood.WaitConnected(120s));
  auto o = flood.Wait(180s);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->failed, 0) << o->step;
  EXPECT_EQ(o->closed, 2000);
  EXPECT_EQ(o->open, 0);
  EXPECT_TRUE(PageServed()) << p->Output();
}

// The own user's half-open connections: those over the cap are closed on arrival, the others
// at the deadline; the descriptors stay well below the limit, and pages are served again once
// the flood is over.
TEST(Listeners, OwnUsersHalfOpenFloodEndsWithinTheDeadlineBelowTheLimit) {
  testing::InstallTree tree;
  tree.Config(R"({"requestTimeout":2,"http-service":{"enable":true}})");
  auto p = StartUnderTheUsualLimit(tree);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  ASSERT_TRUE(testing::WaitPortOpen(18215)) << p->Output();
  DescriptorWatch watch(p->Pid());
  {
    mw::testing::support::PeerFlood ws(
        18210, 2000, "GET /middleware HTTP/1.1\r\nHost: 127.0.0.1\r\n", std::nullopt, 120s);
    mw::testing::support::PeerFlood http(18215, 2000, "GET /view HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                                         std::nullopt, 120s);
    ASSERT_TRUE(ws.WaitConnected(120s));
    ASSERT_TRUE(http.WaitConnected(120s));
    for (auto* f : {&ws, &http}) {
      auto o = f->Wait(180s);
      ASSERT_TRUE(o);
      EXPECT_EQ(o->failed, 0) << o->step;
      EXPECT_EQ(o->closed, 2000);
      EXPECT_EQ(o->open, 0);
    }
  }
  // Once every one is closed a page is served at once: at most the deadline it waits.
  EXPECT_TRUE(mw::testing::support::Eventually([] { return PageServed(); }, 2s)) << p->Output();
  EXPECT_EQ(testing::Curl("http://127.0.0.1:18215/view").status, 200);
  const int most = watch.Most();
  EXPECT_GT(most, 0);
  EXPECT_LT(most, 1024 - 256) << "descriptors of the service at most: " << most;
  EXPECT_EQ(p->Output().find("Too many open files"), std::string::npos) << p->Output();
}

}  // namespace
}  // namespace mw::main
