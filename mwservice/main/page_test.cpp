// The service as its real callers reach it: a page in a headless Chromium, served from
// 127.0.0.1, speaks to the mw listener and fetches the status across origins. The same
// check runs against the demo that scripts/run starts.

#include <thread>

#include <gtest/gtest.h>

#include "mwservice/common/json.h"
#include "mwservice/main/page_server.h"
#include "mwservice/main/test_service.h"
#include "platform/process.h"
#include "testing/wsclient/ws_client.h"

namespace mw::testing {
namespace {

struct PageResult {
  std::string welcome;
  std::string welcomeError;
  std::string status;
  std::string statusError;
  MW_JSON(PageResult, MW_F(welcome), MW_F(welcomeError), MW_F(status), MW_F(statusError))
};

// Loads the check page in a headless Chromium.
PageResult RunPage() {
  PageResult r;
  auto text = RunChromiumPage("check.html");
  if (text) {
    EXPECT_TRUE(json::Unmarshal(*text, r)) << *text;
  }
  return r;
}

void ExpectPageReachedTheService(const PageResult& r) {
  EXPECT_EQ(r.welcomeError, "");
  EXPECT_EQ(r.welcome.rfind("0|Welcome ", 0), 0u) << r.welcome;
  EXPECT_NE(r.welcome.find(R"("acceptVersion":2)"), std::string::npos) << r.welcome;
  EXPECT_EQ(r.statusError, "");
  EXPECT_EQ(r.status.rfind(R"({"ret":)", 0), 0u) << r.status;
}

TEST(Page, ChromiumPageSpeaksToTheService) {
  InstallTree tree;
  tree.Config(R"({"http-service":{"enable":true},"allowedOrigins":["http://127.0.0.1:)" +
              std::to_string(kPagePort) + R"("]})");
  auto p = tree.Start();
  ASSERT_TRUE(WaitPortOpen(18210)) << p->Output();
  ASSERT_TRUE(WaitPortOpen(18215)) << p->Output();
  ExpectPageReachedTheService(RunPage());
  EXPECT_NE(p->Output().find("mw ReadMessage: 0|{\"name\":\"check\""), std::string::npos);
}

TEST(Page, ScriptsRunStartsTheDemoThatPagesReach) {
  std::string demo = MakeTempDir("demo");
  auto env = platform::CurrentEnvironment();
  // A build folder given from outside (a fresh clone's) is kept.
  if (!std::getenv("MW_RUN_BUILD_DIR")) {
    env.push_back("MW_RUN_BUILD_DIR=" + std::string(MW_BUILD_DIR));
  }
  env.push_back("MW_DEMO_DIR=" + demo);
  auto run =
      Program::Start({"bash", std::string(std::getenv("MW_SOURCE_DIR")) + "/scripts/run"}, {}, env);
  ASSERT_TRUE(run->WaitOutput("ws://127.0.0.1:18210/middleware", 300s)) << run->Output();
  ASSERT_TRUE(WaitPortOpen(18210, 60s)) << run->Output();
  ASSERT_TRUE(WaitPortOpen(18215, 20s)) << run->Output();
  ExpectPageReachedTheService(RunPage());
  // The demo key and its driver manifest are in place for the driver loading.
  EXPECT_TRUE(fs::exists(demo + "/skf/softskf/skf.json"));
  EXPECT_TRUE(fs::exists(demo + "/skf/softskf/libsoftskf.so"));
  EXPECT_TRUE(fs::exists(demo + "/softskf-store/DEMO/device.json"));
  // Start-up loads the drivers in the background; the demo key then reaches a page.
  ClientOptions o;
  o.path = "/middleware";
  auto c = WsClient::Connect(18210, o);
  ASSERT_TRUE(c) << c.error().message;
  std::string devices;
  for (int i = 0; i < 100 && devices.find("-DEMO\"") == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(200ms);
    auto r = (*c)->Call("1|GetDevices|");
    ASSERT_TRUE(r) << r.error().message;
    devices = *r;
  }
  EXPECT_NE(devices.find(R"(-DEMO","deviceName":")"), std::string::npos) << devices;
  run->Terminate();
  std::error_code ec;
  fs::remove_all(demo, ec);
}

}  // namespace
}  // namespace mw::testing
