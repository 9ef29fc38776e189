// A login page as the service's callers write it, in a headless Chromium served from
// 127.0.0.1: it lists the soft key's certificates with GetCerts and logs in with Login
// through the real mwservice program, started from an install tree with the soft key's
// driver in its skf folder.

#include <algorithm>

#include <gtest/gtest.h>

#include "mwservice/common/json.h"
#include "mwservice/main/page_server_test_support.h"
#include "mwservice/main/service_test_support.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

TEST(CertsPage, ChromiumPageListsTheKeysCertificatesAndLogsIn) {
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  // Two policies for the demo CA: the later one holds.
  tree.Config(R"({"allowedOrigins":["http://127.0.0.1:)" + std::to_string(testing::kPagePort) +
              R"("],"certIdPolicies":[)"
              R"({"issuer":"Soft Key Demo CA","certIdPolicy":"sn"},)"
              R"({"issuer":"Soft Key Demo CA","certIdPolicy":"subject:CN"}]})");
  auto service = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();

  auto text = testing::RunChromiumPage("certs.html");
  ASSERT_TRUE(text) << service->Output();
  auto r = json::Parse(*text);
  ASSERT_TRUE(r) << *text;
  EXPECT_FALSE(r->contains("error")) << *text;
  ASSERT_EQ((*r)["certs"].size(), 2u) << *text;
  std::vector<std::string> cns;
  for (const auto& c : (*r)["certs"]) {
    cns.push_back(c["cn"]);
    EXPECT_EQ(c["certId"], c["cn"]) << *text;
    EXPECT_EQ(c["isAppLogined"], false) << *text;
  }
  std::sort(cns.begin(), cns.end());
  EXPECT_EQ(cns, (std::vector<std::string>{"Demo RSA Signer", "Demo SM2 Signer"}));
  EXPECT_EQ((*r)["login"]["ret"], 0) << *text;
  EXPECT_EQ((*r)["loggedIn"], true) << *text;
  bool loginEvent = false;
  for (const auto& f : (*r)["events"]) {
    const std::string frame = f;
    loginEvent |= frame.rfind("2|user|", 0) == 0 && frame.find(R"("name":"login")") != frame.npos;
  }
  EXPECT_TRUE(loginEvent) << *text;
  // The page's PIN reached the log only masked.
  EXPECT_TRUE(service->WaitOutput("1|Login|", 10s));
  EXPECT_EQ(service->Output().find(R"("password":"12345678")"), std::string::npos)
      << service->Output();
}

}  // namespace
}  // namespace mw::main
