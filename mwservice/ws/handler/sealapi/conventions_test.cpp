#include "mwservice/ws/handler/sealapi/conventions.h"

#include <gtest/gtest.h>

#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"

namespace mw::ws::handler::sealapi {
namespace {

using testing::SealApiTest;

// The fixture's keys and seals reach the seal manager a case makes from its own file.
TEST_F(SealApiTest, TheCaseManagerListsTheKeysSeals) {
  UseConfig(R"({"stand-alone": [{"name": "sa"}]})");
  auto holder = FindContext(CaseCall(), "sa", "ListSeal", ContextMiss::LoggedInitFailure);
  ASSERT_TRUE(holder) << holder.error();
  auto seals = (*holder)->ListSeal(nullptr);
  ASSERT_TRUE(seals) << seals.error();
  ASSERT_FALSE(seals->empty());
  auto item = SealItemOf(seals->front(), "sa");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->context, "sa");
  EXPECT_FALSE(item->certSn.empty());
  auto page = Page();
  ASSERT_TRUE(page);
}

}  // namespace
}  // namespace mw::ws::handler::sealapi
