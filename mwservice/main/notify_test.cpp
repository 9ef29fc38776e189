// Notifications of the running program: mwservice with the real dialog host (through the
// test driver), a soft key plugged in and out while it runs.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "mwservice/common/json.h"
#include "mwservice/main/service_test_support.h"
#include "platform/process.h"
#include "testing/wsclient/mw_page.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

using json::Value;

// The notification windows the person saw, in order: title and text of each.
std::vector<std::string> WindowsSeen(const std::string& out) {
  std::vector<std::string> seen;
  std::istringstream lines(testing::ReadFile(out));
  for (std::string line; std::getline(lines, line);) {
    Value v = Value::parse(line, nullptr, false);
    EXPECT_FALSE(v.contains("error")) << line;
    if (!v.contains("dump")) continue;
    seen.push_back(v["widgets"]["titleLabel"]["text"].get<std::string>() + "|" +
                   v["widgets"]["contentEdit"]["text"].get<std::string>());
  }
  return seen;
}

void Admin(const testing::InstallTree& tree, std::vector<std::string> args) {
  args.insert(args.begin(), {SOFTSKF_ADMIN, "--store", tree.Root() + "/store"});
  auto admin = testing::Program::Start(args);
  ASSERT_EQ(admin->Wait(60s), 0) << admin->Output();
}

// Each window is ended after its 5 s, and only then is the next one shown.
TEST(Notifications, APluggedKeyIsShownAtTheCornerUntilItsTimeIsOverThenTheNext) {
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  ASSERT_NO_FATAL_FAILURE(Admin(tree, {"demo", "KEY2", "--ca", tree.Root() + "/ca2"}));
  ASSERT_NO_FATAL_FAILURE(Admin(tree, {"unplug", "KEY2"}));
  tree.Config(R"({"notify":{"enable":true,"notifies":[
      {"name":"deviceInsert","enable":true},{"name":"deviceRemove","enable":true},
      {"name":"installCertEnd","enable":true}]}})");
  // The person looks at each window and leaves it be.
  auto env = testing::RealHostEnv(tree, R"([{"wait":true},{"dump":"shown"}])");
  const std::string out = testing::DriverOut(tree);

  auto service = tree.Start({}, env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();
  mw::testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto page = mw::testing::wsclient::WsClient::Connect(18210, o);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_NE(testing::DevicesWithKey(**page, "DEMO").find("DEMO"), std::string::npos);
  mw::testing::wsclient::MwPage mw(std::move(*page));
  // Each step is seen before the next is made, so that the order of the windows is that of
  // the steps.
  auto waitSeen = [&](size_t n, std::chrono::seconds limit) {
    std::vector<std::string> seen;
    for (auto end = std::chrono::steady_clock::now() + limit;
         (seen = WindowsSeen(out)).size() < n && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(50ms);
    }
    return seen;
  };
  ASSERT_NO_FATAL_FAILURE(Admin(tree, {"plug", "KEY2"}));
  ASSERT_EQ(waitSeen(1, 20s).size(), 1u) << service->Output();
  ASSERT_NO_FATAL_FAILURE(Admin(tree, {"unplug", "KEY2"}));
  ASSERT_EQ(waitSeen(2, 30s).size(), 2u) << service->Output();
  // A page reports the end of an installation; its text is shown as the page wrote it.
  auto fired = mw.Call("FireEvent", Value{{"name", "install-cert-end"},
                                          {"object", R"({"cn":"<b>Bob</b>","success":true})"}}
                                        .dump());
  ASSERT_TRUE(fired) << fired.error().message;
  const auto seen = waitSeen(3, 30s);
  ASSERT_EQ(seen.size(), 3u) << service->Output();
  EXPECT_EQ(seen[2], "安装证书成功|证书: <b>Bob</b>");
  EXPECT_EQ(seen[0].rfind("设备插入|证书: ", 0), 0u) << seen[0];
  // The removal names the key's driver device name.
  EXPECT_EQ(seen[1], "设备拔出|设备: SoftSKF");
}

// The start-up check, 5 s after the start: the first certificate of the keys present.
TEST(Notifications, StartupCheckWarnsOfTheFirstCertificatesExpiry) {
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  tree.Config(R"({"notify":{"enable":true,"notifies":[
      {"name":"certDate","enable":true,"certAlertDay":36500,
       "actions":[{"url":"https://ca.example/renew","text":"续期"}]}]}})");
  auto env = testing::RealHostEnv(tree, R"([{"wait":true},{"dump":"shown"},{"key":"Enter"}])");
  auto service = tree.Start({}, env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();
  std::vector<std::string> seen;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       (seen = WindowsSeen(testing::DriverOut(tree))).empty() &&
       std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(seen.size(), 1u) << service->Output();
  EXPECT_EQ(seen[0].rfind("证书将要过期|您的证书\"", 0), 0u) << seen[0];
  EXPECT_NE(seen[0].find("过期，请及时办理延期"), std::string::npos) << seen[0];
}

}  // namespace
}  // namespace mw::main
