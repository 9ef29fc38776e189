// The service as its real callers reach it: a page in a headless Chromium, served from
// 127.0.0.1, speaks to the mw listener and fetches the status across origins.

#include <gtest/gtest.h>

#include "mwservice/common/json.h"
#include "mwservice/main/page_server_test_support.h"
#include "mwservice/main/service_test_support.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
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
  auto text = testing::RunChromiumPage("check.html");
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
  testing::InstallTree tree;
  tree.Config(R"({"http-service":{"enable":true},"allowedOrigins":["http://127.0.0.1:)" +
              std::to_string(testing::kPagePort) + R"("]})");
  auto p = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  ASSERT_TRUE(testing::WaitPortOpen(18215)) << p->Output();
  ExpectPageReachedTheService(RunPage());
  EXPECT_TRUE(p->WaitOutput("mw ReadMessage: 0|{\"name\":\"check\"", 10s)) << p->Output();
}

}  // namespace
}  // namespace mw::main
