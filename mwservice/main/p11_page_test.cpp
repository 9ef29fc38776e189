// The p11 pages of the running program: start-up subscribes the set to the key events, and a
// key plugged and pulled while it runs reaches every p11 page as the bare frame.

#include <gtest/gtest.h>

#include "mwservice/main/service_test_support.h"

namespace mw::testing {
namespace {

TEST(P11Pages, EachGetsTheDeviceChangeFramePerInsertAndRemoval) {
  InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(InstallDemoKey(tree));
  ASSERT_NO_FATAL_FAILURE(SoftKeyAdmin(tree, {"demo", "KEY2", "--ca", tree.Root() + "/ca2"}));
  ASSERT_NO_FATAL_FAILURE(SoftKeyAdmin(tree, {"unplug", "KEY2"}));
  tree.Config(R"({"old-service":{"p11-service":{"enable":true}}})");
  auto service = tree.Start();
  ASSERT_TRUE(WaitPortOpen(17212)) << service->Output();
  ClientOptions o;
  o.path = "/test";
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 2; ++i) {
    auto page = WsClient::Connect(17212, o);
    ASSERT_TRUE(page) << page.error().message;
    // Listed once its first call is answered (by a name whose method is not entered yet).
    auto r = (*page)->Call("1|GetDeviceCount|");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->rfind("1|GetDeviceCount|{\"ret\":-535822335", 0), 0u) << *r;
    pages.push_back(std::move(*page));
  }
  for (const char* step : {"plug", "unplug"}) {
    ASSERT_NO_FATAL_FAILURE(SoftKeyAdmin(tree, {step, "KEY2"}));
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
}  // namespace mw::testing
