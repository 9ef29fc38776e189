#include "mwservice/ws/context/manager/context_manager.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/ws/context/fake/fake_contexts_test_support.h"
#include "mwservice/ws/context/manager/built_hook.h"

namespace mw::ws::context::manager {
namespace {

TEST(ContextManager, LookupsByNameAndDefault) {
  auto m = ContextManager::NewEmptyContextManager();
  EXPECT_EQ(m->GetVerify("").error().message, "没有配置默认验证环境");
  EXPECT_EQ(m->GetVerify("x").error().message, "找不到验证环境x");
  EXPECT_EQ(m->GetTimeStamp("").error().message, "没有配置默认时间戳环境");
  EXPECT_EQ(m->GetTimeStamp("x").error().message, "找不到时间戳环境x");

  auto a = std::make_shared<fake::FakeVerifyContext>("a");
  auto b = std::make_shared<fake::FakeVerifyContext>("b");
  m->SetVerify("a", a);
  m->SetVerify("b", b);
  m->SetDefaultVerify("a");
  m->SetDefaultVerify("b");  // the later default wins
  EXPECT_EQ(m->GetVerify("").value(), b);
  EXPECT_EQ(m->GetVerify("a").value(), a);
  // The default is the context, not the name: replacing it leaves the default.
  auto b2 = std::make_shared<fake::FakeVerifyContext>("b");
  m->SetVerify("b", b2);
  EXPECT_EQ(m->GetVerify("b").value(), b2);
  EXPECT_EQ(m->GetVerify("").value(), b);
  // A default named after nothing clears it.
  m->SetDefaultVerify("none");
  EXPECT_EQ(m->GetVerify("").error().message, "没有配置默认验证环境");
  // Kinds do not mix.
  EXPECT_EQ(m->GetTimeStamp("a").error().message, "找不到时间戳环境a");

  auto ts = std::make_shared<fake::FakeTimeStampContext>("t", 1);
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
  m->SetVerify("a", std::make_shared<fake::FakeVerifyContext>("a"));
  EXPECT_TRUE(m->HasContext("verify").value());
  EXPECT_TRUE(m->HasContextWithName("verify", "a").value());
  EXPECT_FALSE(m->HasContextWithName("verify", "b").value());
  EXPECT_FALSE(m->HasContext("timestamp").value());
}

}  // namespace
}  // namespace mw::ws::context::manager

namespace mw::ws::context::manager {
namespace {

config::ContextConfig Entry(std::string name, std::string type, std::string provider,
                            bool isDefault = false) {
  config::ContextConfig e;
  e.name = std::move(name);
  e.type = std::move(type);
  e.provider = std::move(provider);
  e.isDefault = isDefault;
  return e;
}

config::ContextConfig Svs(std::string name, bool isDefault = false) {
  auto e = Entry(std::move(name), "verify", "svs", isDefault);
  e.svs = config::SvsConfig{"127.0.0.1:1"};
  return e;
}

config::ContextConfig Ts(std::string name, bool isDefault = false) {
  auto e = Entry(std::move(name), "timestamp", "ts", isDefault);
  e.ts = config::TsConfig{"http://127.0.0.1:1/", "sha256"};
  return e;
}

TEST(ContextManagerBuild, DefaultsFollowTheLastMarkedEntryOfTheirType) {
  auto m = ContextManager::NewContextManager({Svs("a", true), Entry("b", "verify", "local", true),
                                              Ts("t", true), Entry("s", "store", "svs", true),
                                              Entry("k", "mkey", "local")});
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ((*m)->GetVerify("").value()->GetName(), "b");
  EXPECT_EQ((*m)->GetVerify("a").value()->GetProvider(), "svs");
  EXPECT_EQ((*m)->GetTimeStamp("").value()->GetDefaultHashAlg(), 3);
  // The skipped store entry made nothing and left no default.
  EXPECT_FALSE((*m)->HasContext("store").value());
  EXPECT_EQ((*m)->GetStore("").error().message, "没有配置默认证据存储环境");
  EXPECT_EQ((*m)->GetStore("s").error().message, "找不到证据存储环境s");
  EXPECT_EQ((*m)->GetMKey("").error().message, "没有配置默认移动证书环境");
  EXPECT_EQ((*m)->GetMKey("k").error().message, "找不到移动证书环境k");
}

TEST(ContextManagerBuild, EntryErrors) {
  auto noSvsAddr = Svs("a");
  noSvsAddr.svs->addr.clear();
  auto noCloudUrl = Entry("c", "verify", "cloud");
  noCloudUrl.cloud = config::CloudConfig{};
  struct Case {
    config::ContextConfig entry;
    std::string error;
  };
  const Case cases[] = {
      {Entry("a", "verify", "svs"), "缺少SVS配置参数"},
      {noSvsAddr, "缺少SVS配置参数"},
      {Svs(""), "缺少SVS配置参数"},
      {noCloudUrl, "缺少密码云配置参数"},
      {Entry("c", "timestamp", "cloud"), "缺少密码云配置参数"},
      {Entry("c", "store", "cloud"), "缺少密码云配置参数"},
      {Entry("t", "timestamp", "ts"), "缺少时间戳配置参数"},
      {Entry("t", "timestamp", "local"), "不支持的Context:timestamp Provider类型local"},
      {Entry("v", "verify", "Local"), "不支持的Context:verify Provider类型Local"},
      {Entry("v", "seal", "local"), "不支持的Context类型seal"},
  };
  for (const auto& c : cases) {
    auto m = ContextManager::NewContextManager({Svs("first", true), c.entry});
    ASSERT_FALSE(m) << c.error;
    EXPECT_EQ(m.error().message, c.error);
    // At run time the same entry leaves the manager as it was.
    auto held = ContextManager::NewEmptyContextManager();
    EXPECT_EQ(held->SetContext(c.entry).error().message, c.error);
    EXPECT_FALSE(held->HasContext("verify").value());
    EXPECT_FALSE(held->HasContext("timestamp").value());
  }
  // A mobile-key entry without its vqe section is refused, not skipped.
  auto m = ContextManager::NewContextManager({Entry("k", "mkey", "vqe")});
  ASSERT_FALSE(m);
  EXPECT_FALSE(m.error().message.empty());
}

TEST(ContextManagerBuild, SetContextReplacesWithoutMovingTheDefault) {
  auto m = ContextManager::NewContextManager({Svs("a", true)});
  ASSERT_TRUE(m);
  auto old = (*m)->GetVerify("").value();
  ASSERT_TRUE((*m)->SetContext(Entry("a", "verify", "local", true)));
  EXPECT_EQ((*m)->GetVerify("a").value()->GetProvider(), "local");
  EXPECT_EQ((*m)->GetVerify("").value(), old);
  ASSERT_TRUE((*m)->SetContext(Ts("t2", true)));
  EXPECT_EQ((*m)->GetTimeStamp("").error().message, "没有配置默认时间戳环境");
  EXPECT_TRUE((*m)->HasContextWithName("timestamp", "t2").value());
}

config::ContextConfig Cloud(std::string name, std::string type, bool isDefault = false) {
  auto e = Entry(std::move(name), std::move(type), "cloud", isDefault);
  e.cloud = config::CloudConfig{};
  e.cloud->url = "http://127.0.0.1:1";
  return e;
}

TEST(ContextManagerBuild, CloudEntriesOfEachKind) {
  auto m = ContextManager::NewContextManager(
      {Cloud("cv", "verify", true), Cloud("ct", "timestamp"), Cloud("cs", "store", true)});
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ((*m)->GetVerify("").value()->GetProvider(), "cloud");
  EXPECT_EQ((*m)->GetTimeStamp("ct").value()->GetProvider(), "cloud");
  EXPECT_EQ((*m)->GetTimeStamp("ct").value()->GetDefaultHashAlg(), 1);
  EXPECT_EQ((*m)->GetStore("").value()->GetName(), "cs");
  EXPECT_EQ((*m)->GetStore("cs").value(), (*m)->GetStore("").value());
  // Nothing is contacted while building: the service at that address is down.
  EXPECT_FALSE((*m)->GetVerify("cv").value()->VerifyCert("c", 1));
}

TEST(ContextManagerBuild, LookupsAnswerWhileAContextIsBuilt) {
  auto m = ContextManager::NewContextManager({Svs("a", true)});
  ASSERT_TRUE(m);
  std::mutex mu;
  std::condition_variable cv;
  bool building = false;
  bool release = false;
  SetBuiltHookForTesting([&](const config::ContextConfig& e) {
    if (e.name != "slow") return;
    std::unique_lock lk(mu);
    building = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  });
  std::thread setter([&] { EXPECT_TRUE((*m)->SetContext(Cloud("slow", "verify"))); });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return building; });
  }
  // The build is held up; the maps still answer.
  EXPECT_EQ((*m)->GetVerify("a").value()->GetName(), "a");
  EXPECT_EQ((*m)->GetVerify("").value()->GetName(), "a");
  EXPECT_FALSE((*m)->HasContextWithName("verify", "slow").value());
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  setter.join();
  SetBuiltHookForTesting(nullptr);
  EXPECT_TRUE((*m)->HasContextWithName("verify", "slow").value());
}

}  // namespace
}  // namespace mw::ws::context::manager
