// /view as pages reach it with <img> and <script>, which send no Origin: with a list of
// origins, a page of another origin loads nothing and cannot tell which files exist, while
// the listed page still shows an image through it.

#include <map>

#include <gtest/gtest.h>

#include "mwservice/common/json.h"
#include "mwservice/main/page_server_test_support.h"
#include "mwservice/main/service_test_support.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

// A 1x1 GIF.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    43);

// What view.html, served from the port's origin, noted for each of its loads.
std::map<std::string, std::string> PageLoads(uint16_t port) {
  std::map<std::string, std::string> out;
  auto text = testing::RunChromiumPage("view.html", 90s, port);
  if (!text) return out;
  auto r = json::Parse(*text);
  EXPECT_TRUE(r && r->is_object()) << *text;
  if (r && r->is_object()) {
    for (const auto& [what, outcome] : r->items()) out[what] = outcome;
  }
  return out;
}

TEST(ViewPage, PageOfAnotherOriginLoadsNothingTheListedOneItsImage) {
  testing::InstallTree tree;
  tree.Write("pic.gif", kGif);
  tree.Config(R"({"http-service":{"enable":true},"allowedOrigins":["http://127.0.0.1:)" +
              std::to_string(testing::kPagePort) + R"("]})");
  auto service = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18215)) << service->Output();

  const uint16_t otherPort = testing::kPagePort + 1;  // same host, another origin
  auto probe = PageLoads(otherPort);
  ASSERT_EQ(probe.size(), 8u);
  for (const auto& [what, outcome] : probe) EXPECT_EQ(outcome, "error") << what;
  EXPECT_TRUE(service->WaitOutput(
      "referer refused: http://127.0.0.1:" + std::to_string(otherPort) + "/", 10s))
      << service->Output();
  EXPECT_TRUE(service->WaitOutput("Sec-Fetch-Site: same-site", 10s));

  auto listed = PageLoads(testing::kPagePort);
  EXPECT_EQ(listed["img pic.gif"], "load") << service->Output();
  // Served, yet no file runs as a script there either.
  EXPECT_EQ(listed["script /etc/passwd"], "error");
}

}  // namespace
}  // namespace mw::main
