// The p11 pages of the running program: start-up subscribes the set to the key events, and a
// key plugged and pulled while it runs reaches every p11 page as the bare frame.

#include <gtest/gtest.h>

#include "mwservice/main/service_test_support.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

TEST(P11Pages, EachGetsTheDeviceChangeFramePerInsertAndRemoval) {
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  ASSERT_NO_FATAL_FAILURE(
      testing::SoftKeyAdmin(tree, {"demo", "KEY2", "--ca", tree.Root() + "/ca2"}));
  ASSERT_NO_FATAL_FAILURE(testing::SoftKeyAdmin(tree, {"unplug", "KEY2"}));
  tree.Config(R"({"old-service":{"p11-service":{"enable":true}}})");
  auto service = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(17212)) << service->Output();
  mw::testing::wsclient::ClientOptions o;
  o.path = "/test";
  std::vector<std::unique_ptr<mw::testing::wsclient::WsClient>> pages;
  for (int i = 0; i < 2; ++i) {
    auto page = mw::testing::wsclient::WsClient::Connect(17212, o);
    ASSERT_TRUE(page) << page.error().message;
    // Listed once its first call is answered: the demo key alone is plugged.
    auto r = (*page)->Call("1|GetDeviceCount|");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, R"(1|GetDeviceCount|{"ret":0,"count":1})");
    pages.push_back(std::move(*page));
  }
  for (const char* step : {"plug", "unplug"}) {
    ASSERT_NO_FATAL_FAILURE(testing::SoftKeyAdmin(tree, {step, "KEY2"}));
    for (auto& page : pages) {
      auto frame = page->ReadText(20s);
      ASSERT_TRUE(frame) << step << ": " << frame.error().message << "\n" << service->Output();
      EXPECT_EQ(*frame, "2|OnDeviceChange") << step;
      EXPECT_FALSE(page->ReadText(300ms)) << step;
    }
  }
  // The set's task ends with the process.
  service->Terminate();
  EXPECT_EQ(service->Wait(), 0) << service->Output();
}

}  // namespace
}  // namespace mw::main
