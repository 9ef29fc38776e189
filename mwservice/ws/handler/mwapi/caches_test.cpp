// The id caches on their own: the form of the ids, refusal and eviction at the cap, removal.
#include "mwservice/ws/handler/mwapi/caches.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace mw::ws::handler::mwapi {
namespace {

TEST(IdCaches, IdsAreFreshVersion4Uuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = NewUuid();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    EXPECT_TRUE(seen.insert(*id).second) << *id;
  }
}

TEST(IdCaches, ARefusingCacheAnswersItsErrorsAndMakesRoomOnRemoval) {
  IdCache<int> cache(WhenFull::Refuse, "missing", "full");
  cache.SetCap(2);
  auto a = cache.Add(1), b = cache.Add(2);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(cache.Add(3).error().message, "full");
  EXPECT_EQ(cache.Get(*a).value(), 1);
  EXPECT_EQ(cache.Get("").error().message, "missing");
  cache.Remove("not there");
  cache.Remove(*a);
  EXPECT_EQ(cache.Get(*a).error().message, "missing");
  auto c = cache.Add(3);
  ASSERT_TRUE(c);
  EXPECT_EQ(cache.Get(*b).value(), 2);
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(IdCaches, TheObjectCacheDropsItsOldestEntry) {
  ObjectCache objects;
  objects.Raw().SetCap(3);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(objects.Add(std::make_shared<int>(i)).value());
  // A read does not make an entry younger.
  EXPECT_EQ(*objects.Get<int>(ids[0]).value(), 0);
  ids.push_back(objects.Add(std::make_shared<int>(3)).value());
  EXPECT_EQ(objects.Get<int>(ids[0]).error().message, "指定的对象不存在");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(*objects.Get<int>(ids[i]).value(), i);
  // An object asked for as another type is not there either.
  EXPECT_EQ(objects.Get<std::string>(ids[1]).error().message, "指定的对象不存在");
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
