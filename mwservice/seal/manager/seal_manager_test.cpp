#include "mwservice/seal/manager/seal_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "mwservice/common/log.h"
#include "mwservice/seal/context/oes/oes_context.h"
#include "mwservice/seal/context/seal_context.h"
#include "mwservice/seal/context/seal_env_test_support.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::seal::manager {
namespace {

// sealConfig.json beside the executable.
class SealManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = mw::testing::support::MakeTestDir("sealmgr");
    ASSERT_FALSE(tmpl.empty());
    bin_ = tmpl + "/bin";
    ASSERT_TRUE(platform::MakeFolders(bin_, 0755));
    platform::SetExecutablePathForTesting(bin_ + "/mwservice");
    log::ResetForTesting();
  }
  void TearDown() override { platform::SetExecutablePathForTesting(""); }

  void Config(const std::string& text) {
    std::ofstream(bin_ + "/sealConfig.json", std::ios::binary | std::ios::trunc) << text;
  }
  // The build with what it logged.
  Result<std::unique_ptr<SealManager>> Build(const std::string& text, std::string* logged) {
    Config(text);
    ::testing::internal::CaptureStderr();
    auto m = NewSealManager();
    *logged = testing::support::TakeCapturedStderr();
    return m;
  }
  std::unique_ptr<SealManager> Built(const std::string& text) {
    std::string logged;
    auto m = Build(text, &logged);
    EXPECT_TRUE(m) << m.error() << "\n" << logged;
    return m ? std::move(*m) : nullptr;
  }

  std::string bin_;
};

std::set<std::pair<std::string, SealContextType>> Kinds(const SealManager& m) {
  auto v = m.GetContexts();
  return {v.begin(), v.end()};
}

using K = SealContextType;

TEST_F(SealManagerTest, BuildsEveryKindAndResolvesCompositesInTwoPasses) {
  std::string logged;
  // c1 names the priority context that comes later; c2 waits for it too.
  auto m = Build(R"({
    "cert-verify": [{"name": "cv", "type": "local"}],
    "seal-verify": [{"name": "sv", "type": "local", "cert-verify-name": "cv"}],
    "stand-alone": [{"name": "sa", "cert-verify-name": "cv", "seal-verify-name": "sv"},
                    {"name": "sb", "cert-verify-name": "nobody"}],
    "compose": [{"name": "c1", "contextes": ["p"]},
                {"name": "c0", "contextes": ["sa", "sb"]},
                {"name": "c2", "contextes": ["sa"], "verifyContextes": ["p"]}],
    "priority": [{"name": "p", "contextes": ["sb", "sa"]}]
  })",
                 &logged);
  ASSERT_TRUE(m) << m.error() << logged;
  EXPECT_EQ(Kinds(**m), (std::set<std::pair<std::string, K>>{{"sa", K::StandAlone},
                                                             {"sb", K::StandAlone},
                                                             {"c0", K::Compose},
                                                             {"c1", K::Compose},
                                                             {"c2", K::Compose},
                                                             {"p", K::Priority}}));
  for (const char* line :
       {"begin init seal contextes...", "create certVerifiercv", "create sealVerifiersv",
        "context:sa", "create context c1 not success, depend context p has not created",
        "create context c2 not success, depend context p has not created", "context c0 has created",
        "context:c1", "end init seal context"}) {
    EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
  }
  EXPECT_TRUE((*m)->GetContext("c1").value()->IsSystem);
  EXPECT_EQ((*m)->GetContextConfig("c2").value()["verifyContextes"], json::Value({"p"}));
  EXPECT_EQ((*m)->GetContext("zz").error().What(), "印章环境不存在");
}

TEST_F(SealManagerTest, RemoteKindsAndTheirVerifiers) {
  // A cloud entry after a stand-alone one of the same name is the one held.
  auto m = Built(R"({
    "cert-verify": [{"name": "net-cv", "type": "sealService", "url": "http://127.0.0.1:1"},
                    {"name": "cloud-cv", "type": "cloud", "url": "http://127.0.0.1:1",
                     "app-id": "id", "app-key": "secret"}],
    "seal-verify": [{"name": "net-sv", "type": "sealService", "url": "http://127.0.0.1:1"},
                    {"name": "cloud-sv", "type": "cloud", "url": "http://127.0.0.1:1"}],
    "stand-alone": [{"name": "same"}],
    "net": [{"name": "n", "server-url": "http://127.0.0.1:1", "cert-verify-name": "net-cv"}],
    "cloud": [{"name": "same", "server-url": "http://127.0.0.1:1", "app-id": "id",
               "app-key": "secret", "seal-verify-name": "cloud-sv"}]
  })");
  ASSERT_TRUE(m);
  EXPECT_EQ(Kinds(*m), (std::set<std::pair<std::string, K>>{{"n", K::Net}, {"same", K::Cloud}}));
  // Pages get the record without the application's key.
  auto cfg = m->GetContextConfig("same");
  ASSERT_TRUE(cfg);
  EXPECT_EQ((*cfg)["app-key"], "**********");
  EXPECT_EQ((*cfg)["app-id"], "id");
  EXPECT_EQ(m->GetContextConfig("n").value()["server-url"], "http://127.0.0.1:1");
  ASSERT_TRUE(m->AddContextWithJson(3, R"({"name": "rt", "app-key": "k2"})"));
  EXPECT_EQ(m->GetContextConfig("rt").value()["app-key"], "**********");
  EXPECT_NE(dynamic_cast<context::TmpSealContext*>(&m->GetContext("rt").value()->Context()),
            nullptr);
  EXPECT_TRUE(m->GetVerifyProviders("cloud-cv", "net-sv"));
}

// Oes entries wait for their main context until after the composites; one whose main context
// exists nowhere is left out without failing the build. Plug-in contexts are members like any.
TEST_F(SealManagerTest, PluginKindsAndTheOesPasses) {
  std::string logged;
  auto m = Build(R"({
    "stand-alone": [{"name": "sa"}],
    "zsp": [{"name": "z"}],
    "oes": [{"name": "o1", "main-context": "c"}, {"name": "o0"},
            {"name": "o2", "main-context": "ghost"}, {"name": "o3", "main-context": "sa"}],
    "compose": [{"name": "c", "contextes": ["z", "sa"]}],
    "priority": [{"name": "p", "contextes": ["o3", "z"]}]
  })",
                 &logged);
  ASSERT_TRUE(m) << m.error() << logged;
  EXPECT_EQ(Kinds(**m), (std::set<std::pair<std::string, K>>{{"sa", K::StandAlone},
                                                             {"z", K::Zsp},
                                                             {"o0", K::Oes},
                                                             {"o1", K::Oes},
                                                             {"o3", K::Oes},
                                                             {"c", K::Compose},
                                                             {"p", K::Priority}}));
  for (const char* line :
       {"load zavro seal plugin from", "load oes seal plugin", "context:z", "context:o3",
        "create context o1 not success, depend context c has not created",
        "create context o2 not success, depend context ghost has not created",
        "context o0 has created", "context o3 has created", "context:o1"}) {
    EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
  }
  EXPECT_LT(logged.find("context:p"), logged.find("context:o1"));
  auto main = [&](const std::string& name) {
    auto* oes =
        dynamic_cast<context::oes::SealContextOes*>(&(*m)->GetContext(name).value()->Context());
    EXPECT_NE(oes, nullptr) << name;
    return oes ? oes->MainContext : nullptr;
  };
  EXPECT_EQ(main("o1"), &(*m)->GetContext("c").value()->Context());
  EXPECT_EQ(main("o0"), nullptr);
  EXPECT_TRUE((*m)->GetContext("p").value()->ListSeal(nullptr));

  // At run time the main context must already be there.
  EXPECT_EQ(
      (*m)->AddContextWithJson(6, R"({"name": "rt", "main-context": "ghost"})").error().What(),
      "印章环境不存在");
  EXPECT_EQ((*m)->AddContextWithJson(6, R"({"name": "o0"})").error().What(),
            "不允许覆盖系统默认Context");
  ASSERT_TRUE((*m)->AddContextWithJson(6, R"({"name": "rt", "main-context": "p"})"));
  EXPECT_EQ(main("rt"), &(*m)->GetContext("p").value()->Context());
  ASSERT_TRUE((*m)->AddContextWithJson(5, R"({"name": "rz"})"));
  EXPECT_EQ((*m)->GetContext("rz").value()->ContextType, K::Zsp);
}

// Each manager loads the plug-ins of the kinds its file names.
TEST_F(SealManagerTest, EmptyPluginListsStillLoadThePlugins) {
  std::string logged;
  ASSERT_TRUE(Build(R"({"zsp": [], "oes": []})", &logged));
  EXPECT_NE(logged.find("load zavro seal plugin from"), std::string::npos) << logged;
  EXPECT_NE(logged.find("load oes seal plugin"), std::string::npos) << logged;
}

TEST_F(SealManagerTest, NoPluginKeysLoadNoPlugins) {
  std::string logged;
  ASSERT_TRUE(Build(R"({"stand-alone": [{"name": "sa"}]})", &logged));
  EXPECT_EQ(logged.find("load zavro seal plugin"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("load oes seal plugin"), std::string::npos) << logged;
}

TEST_F(SealManagerTest, BuildFailures) {
  struct Case {
    const char* config;
    const char* error;
  };
  const Case cases[] = {
      {R"({"compose": [{"name": "c", "contextes": ["ghost"]}]})", "无法创建签章环境[c]"},
      {R"({"compose": [{"name": "c", "contextes": ["ghost"]}, {"name": "d", "contextes": ["c"]}]})",
       "无法创建签章环境[c d]"},
      {R"({"priority": [{"name": "p", "contextes": ["sa"], "verifyContextes": ["x"]}],
           "stand-alone": [{"name": "sa"}]})",
       "无法创建签章环境[p]"},
      {R"({"seal-verify": [{"name": "sv", "type": "local"}]})", "未找到的证书验证名称"},
      {R"({"cert-verify": [{"name": "cv", "type": "ocsp"}]})", "不支持的证书验证类型ocsp"},
      {R"({"seal-verify": [{"name": "sv", "type": "magic"}]})", "不支持的印章验证类型magic"},
  };
  for (const auto& c : cases) {
    std::string logged;
    auto m = Build(c.config, &logged);
    ASSERT_FALSE(m) << c.config;
    EXPECT_EQ(m.error().What(), c.error) << c.config;
  }
  std::string logged;
  auto m = Build("{ not json", &logged);
  EXPECT_FALSE(m);
}

TEST_F(SealManagerTest, RunTimeContexts) {
  auto m = Built(
      R"({"stand-alone": [{"name": "sa"}], "compose": [{"name": "c", "contextes": ["sa"]}]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->AddContextWithJson(1, R"({"name": "sa"})").error().What(),
            "不允许覆盖系统默认Context");
  EXPECT_EQ(m->AddContextWithJson(8, R"({"name": "x"})").error().What(), "不支持的印章环境类型");
  EXPECT_EQ(m->AddContextWithJson(0, R"({"name": "x"})").error().What(), "不支持的印章环境类型");
  EXPECT_EQ(m->AddContextWithJson(4, R"({"name": "x", "contextes": ["ghost"]})").error().What(),
            "印章环境不存在");
  EXPECT_EQ(
      m->AddContextWithJson(7, R"({"name": "x", "contextes": ["sa"], "verifyContextes": ["g"]})")
          .error()
          .What(),
      "印章环境不存在");
  EXPECT_FALSE(m->AddContextWithJson(1, R"({"name": )"));
  EXPECT_FALSE(m->GetContext("x"));  // failures leave the manager unchanged

  // A run-time context is replaced by the next one of its name; a composite over the first
  // one keeps working.
  ASSERT_TRUE(m->AddContextWithJson(1, R"({"name": "rt", "timeStampServer": "one"})"));
  ASSERT_TRUE(m->AddContextWithJson(7, R"({"name": "pr", "contextes": ["rt", "c"]})"));
  auto first = m->GetContext("rt").value();
  ASSERT_TRUE(m->AddContextWithJson(1, R"({"name": "rt", "timeStampServer": "two"})"));
  auto second = m->GetContext("rt").value();
  EXPECT_NE(first, second);
  EXPECT_FALSE(second->IsSystem);
  EXPECT_EQ(m->GetContextConfig("rt").value()["timeStampServer"], "two");
  EXPECT_EQ(m->GetContext("pr").value()->ContextType, K::Priority);
  EXPECT_TRUE(m->GetContext("pr").value()->ListSeal(nullptr));
  EXPECT_EQ(m->GetContextConfig("nope").error().What(), "印章环境不存在");
}

TEST_F(SealManagerTest, VerifyProvidersByName) {
  auto m = Built(R"({
    "cert-verify": [{"name": "cv", "type": "local"}, {"name": "svs", "type": "svs", "url": "127.0.0.1:1"}],
    "seal-verify": [{"name": "sv", "type": "local", "cert-verify-name": "cv"}]
  })");
  ASSERT_TRUE(m);
  auto none = m->GetVerifyProviders("", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto both = m->GetVerifyProviders("cv", "sv");
  ASSERT_TRUE(both && both->has_value());
  EXPECT_EQ((*both)->CertVerifier, m->GetCertVerify("cv").value());
  EXPECT_EQ((*both)->SealVerifier, m->GetSealVerify("sv").value());
  auto sealOnly = m->GetVerifyProviders("", "sv");
  ASSERT_TRUE(sealOnly && sealOnly->has_value());
  EXPECT_EQ((*sealOnly)->CertVerifier, nullptr);

  EXPECT_EQ(m->GetVerifyProviders("cv", "ghost").error().What(), "印章验证实例不存在");
  EXPECT_EQ(m->GetVerifyProviders("ghost", "sv").error().What(), "证书验证实例不存在");
}

// The first use builds the manager. A build that fails is logged and answered, the process
// goes on, and the next call builds again, so a mended file counts without a restart.
TEST_F(SealManagerTest, AFailedBuildIsAnsweredAndTheNextCallBuildsAgain) {
  context::ScopedSealEnv env;
  testing::support::LogCapture log;
  const std::string begin = "begin init seal contextes...";

  auto missing = SealManagerOf(*env.env);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().What().find("sealConfig.json"), std::string::npos)
      << missing.error().What();
  EXPECT_TRUE(log.Contains("NewSealManager " + missing.error().What())) << log.Text();

  Config(R"({"compose": [{"name": "c", "contextes": ["ghost"]}]})");
  auto broken = SealManagerOf(*env.env);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().What(), "无法创建签章环境[c]");
  EXPECT_EQ(testing::support::Occurrences(log.Text(), begin), 2u) << log.Text();

  Config(R"({"stand-alone": [{"name": "sa"}]})");
  auto mended = SealManagerOf(*env.env);
  ASSERT_TRUE(mended) << mended.error();
  EXPECT_TRUE((*mended)->GetContext("sa"));
  // Built once it worked: later calls take that one, whatever the file says now.
  Config("{ not json");
  auto again = SealManagerOf(*env.env);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *mended);
  EXPECT_EQ(testing::support::Occurrences(log.Text(), begin), 3u) << log.Text();
  EXPECT_FALSE(UseSealManager(*env.env, nullptr));
  // The manager is its environment's: another one builds a manager of its own.
  Config(R"({"stand-alone": [{"name": "other"}]})");
  context::Env other;
  auto own = SealManagerOf(other);
  ASSERT_TRUE(own) << own.error();
  EXPECT_NE(*own, *mended);
  EXPECT_TRUE((*own)->GetContext("other"));
  EXPECT_FALSE((*mended)->GetContext("other"));
}

// Callers that come together share one build and its manager.
TEST_F(SealManagerTest, ConcurrentFirstCallersShareOneBuild) {
  context::ScopedSealEnv env;
  testing::support::LogCapture log;
  Config(R"({"stand-alone": [{"name": "sa"}]})");
  constexpr int kCallers = 8;
  std::vector<SealManager*> got(kCallers, nullptr);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&got, &env, i] {
        auto m = SealManagerOf(*env.env);
        if (m) got[i] = *m;
      });
    }
  }
  ASSERT_NE(got[0], nullptr);
  for (SealManager* m : got) EXPECT_EQ(m, got[0]);
  EXPECT_EQ(testing::support::Occurrences(log.Text(), "begin init seal contextes..."), 1u);
}

}  // namespace
}  // namespace mw::seal::manager
