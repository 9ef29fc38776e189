#include "mwservice/ws/context/manager/context_manager.h"

#include <gtest/gtest.h>

#include "mwservice/ws/context/fake/fake_contexts.h"

namespace mw::context {
namespace {

TEST(ContextManager, LookupsByNameAndDefault) {
  auto m = ContextManager::NewEmptyContextManager();
  EXPECT_EQ(m->GetVerify("").error().message, "没有配置默认验证环境");
  EXPECT_EQ(m->GetVerify("x").error().message, "找不到验证环境x");
  EXPECT_EQ(m->GetTimeStamp("").error().message, "没有配置默认时间戳环境");
  EXPECT_EQ(m->GetTimeStamp("x").error().message, "找不到时间戳环境x");

  auto a = std::make_shared<FakeVerifyContext>("a");
  auto b = std::make_shared<FakeVerifyContext>("b");
  m->SetVerify("a", a);
  m->SetVerify("b", b);
  m->SetDefaultVerify("a");
  m->SetDefaultVerify("b");  // the later default wins
  EXPECT_EQ(m->GetVerify("").value(), b);
  EXPECT_EQ(m->GetVerify("a").value(), a);
  // The default is the context, not the name: replacing it leaves the default.
  auto b2 = std::make_shared<FakeVerifyContext>("b");
  m->SetVerify("b", b2);
  EXPECT_EQ(m->GetVerify("b").value(), b2);
  EXPECT_EQ(m->GetVerify("").value(), b);
  // A default named after nothing clears it.
  m->SetDefaultVerify("none");
  EXPECT_EQ(m->GetVerify("").error().message, "没有配置默认验证环境");
  // Kinds do not mix.
  EXPECT_EQ(m->GetTimeStamp("a").error().message, "找不到时间戳环境a");

  auto ts = std::make_shared<FakeTimeStampContext>("t", 1);
  m->SetTimeStamp("t", ts);
  m->SetDefaultTimeStamp("t");
  EXPECT_EQ(m->GetTimeStamp("").value(), ts);
}

TEST(ContextManager, HasContext) {
  auto m = ContextManager::NewEmptyContextManager();
  for (const char* type : {"verify", "timestamp", "store", "mkey"}) {
    EXPECT_FALSE(m->HasContext(type).value()) << type;
    EXPECT_FALSE(m->HasContextWithName(type, "a").value()) << type;
  }
  for (const char* type : {"seal", "Verify", ""}) {
    EXPECT_EQ(m->HasContext(type).error().message, std::string("不支持的环境类型:") + type);
    EXPECT_EQ(m->HasContextWithName(type, "a").error().message,
              std::string("不支持的环境类型:") + type);
  }
  m->SetVerify("a", std::make_shared<FakeVerifyContext>("a"));
  EXPECT_TRUE(m->HasContext("verify").value());
  EXPECT_TRUE(m->HasContextWithName("verify", "a").value());
  EXPECT_FALSE(m->HasContextWithName("verify", "b").value());
  EXPECT_FALSE(m->HasContext("timestamp").value());
}

TEST(ContextManager, CurrentManagerOutlivesReplacement) {
  auto held = CurrentContextManager();
  ASSERT_TRUE(held);
  auto next = std::shared_ptr<ContextManager>(ContextManager::NewEmptyContextManager());
  next->SetVerify("a", std::make_shared<FakeVerifyContext>("a"));
  SetCurrentContextManager(next);
  EXPECT_FALSE(held->HasContext("verify").value());
  EXPECT_TRUE(CurrentContextManager()->HasContext("verify").value());
  SetCurrentContextManager(ContextManager::NewEmptyContextManager());
}

}  // namespace
}  // namespace mw::context
