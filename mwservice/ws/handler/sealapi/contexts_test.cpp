#include "mwservice/ws/handler/sealapi/contexts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "mwservice/seal/context/seal_env.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"

namespace mw::ws::handler::sealapi {
namespace {

// A stand-alone, a cloud and a compose context from the file; the cloud service is never
// reached.
class ContextsTest : public testing::SealApiTest {
 protected:
  void SetUp() override {
    SealApiTest::SetUp();
    UseConfig(R"({"stand-alone": [{"name": "sa"}],
                  "cloud": [{"name": "cl", "server-url": "http://127.0.0.1:9",
                             "app-id": "the-app", "app-key": "s3cret"}],
                  "compose": [{"name": "all", "contextes": ["sa", "cl"]}]})");
  }

  // Name to kind, from GetContexts.
  std::map<std::string, int> Contexts(std::string_view param = "{}") {
    auto reply = nlohmann::json::parse(Call("GetContexts", param));
    EXPECT_EQ(reply["ret"], 0) << reply.dump();
    std::map<std::string, int> out;
    for (const auto& c : reply["contexts"]) out[c["name"]] = c["contextType"];
    return out;
  }
  nlohmann::json Config(const std::string& name) {
    auto reply = nlohmann::json::parse(Call("GetContext", R"({"context":")" + name + R"("})"));
    EXPECT_EQ(reply["ret"], 0) << reply.dump();
    return reply["config"];
  }
};

TEST_F(ContextsTest, ContextsWithTheirKindsAndConfigurations) {
  const std::map<std::string, int> file{{"sa", 1}, {"cl", 3}, {"all", 4}};
  EXPECT_EQ(Contexts("{}"), file);
  EXPECT_EQ(Contexts("null"), file);

  // The cloud credential stays in the service; the rest is the entry as read.
  const std::string cloud = Call("GetContext", R"({"context":"cl"})");
  EXPECT_EQ(cloud.find("s3cret"), std::string::npos) << cloud;
  EXPECT_EQ(cloud.find("**"), std::string::npos) << cloud;
  auto cl = Config("cl");
  EXPECT_EQ(cl["app-key"], "");
  EXPECT_EQ(cl["app-id"], "the-app");
  EXPECT_EQ(cl["server-url"], "http://127.0.0.1:9");
  EXPECT_EQ(cl["name"], "cl");
  EXPECT_EQ(Config("all")["contextes"], nlohmann::json({"sa", "cl"}));
  EXPECT_EQ(Config("sa")["name"], "sa");
}

TEST_F(ContextsTest, SetContextAddsAndReplacesRunTimeContexts) {
  struct Refused {
    std::string param, msg;
  } refused[] = {
      {R"({"config":"{\"name\":\"rt\"}"})", "不支持的印章环境类型"},
      {R"({"contextType":8,"config":"{\"name\":\"rt\"}"})", "不支持的印章环境类型"},
      {R"({"contextType":1,"config":"{\"name\":\"sa\"}"})", "不允许覆盖系统默认Context"},
      {R"({"contextType":4,"config":"{\"name\":\"rt\",\"contextes\":[\"sa\",\"nope\"]}"})",
       "印章环境不存在"},
      {R"({"contextType":6,"config":"{\"name\":\"rt\",\"main-context\":\"nope\"}"})",
       "印章环境不存在"},
  };
  for (const auto& r : refused)
    EXPECT_EQ(Call("SetContext", r.param), R"({"ret":-1,"msg":")" + r.msg + R"("})") << r.param;
  // The decoder's text.
  auto bad =
      nlohmann::json::parse(Call("SetContext", R"({"contextType":1,"config":"{\"name\":"})"));
  EXPECT_EQ(bad["ret"], -1);
  EXPECT_FALSE(bad["msg"].get<std::string>().empty());
  EXPECT_EQ(Contexts().count("rt"), 0u);

  EXPECT_EQ(Call("SetContext", R"({"contextType":1,"config":"{\"name\":\"rt\"}"})"),
            R"({"ret":0})");
  EXPECT_EQ(Contexts()["rt"], 1);
  // The second of the name replaces the first, kind and entry.
  EXPECT_EQ(Call("SetContext", R"({"ContextType":3,"config":)"
                               R"("{\"name\":\"rt\",\"app-id\":\"id2\",\"app-key\":\"k2\"}"})"),
            R"({"ret":0})");
  EXPECT_EQ(Contexts()["rt"], 3);
  auto rt = Config("rt");
  EXPECT_EQ(rt["app-id"], "id2");
  EXPECT_EQ(rt["app-key"], "");
  // A run-time context is a member like any other.
  EXPECT_EQ(Call("SetContext",
                 R"({"contextType":7,"config":"{\"name\":\"first\",\"contextes\":[\"rt\"]}"})"),
            R"({"ret":0})");
  EXPECT_EQ(Contexts()["first"], 7);
}

// The methods take the seal manager from their environment: a service over a seal part of its
// own builds that part's manager on its first call, from the file as it is then, beside the
// case's; one without a seal part fails as a manager that cannot be made.
TEST_F(ContextsTest, EachEnvironmentHasTheManagerOfItsSealPart) {
  std::ofstream(middleware::testing::Root() + "/bin/sealConfig.json",
                std::ios::binary | std::ios::trunc)
      << R"({"stand-alone": [{"name": "mine"}]})";
  auto own = CaseEnvironment();
  own->seal = std::make_shared<seal::context::Env>();
  mw::ws::handler::sealapi::testing::SealTestService other(own);
  auto page = other.Connect();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Call("GetContexts", "{}").value_or(""),
            R"({"ret":0,"contexts":[{"name":"mine","contextType":1}]})");
  EXPECT_EQ(Contexts(), (std::map<std::string, int>{{"sa", 1}, {"cl", 3}, {"all", 4}}));

  auto none = CaseEnvironment();
  none->seal = nullptr;
  mw::ws::handler::sealapi::testing::SealTestService bare(none);
  auto barePage = bare.Connect();
  ASSERT_TRUE(barePage);
  for (const auto& [method, param] : {std::pair{"GetContexts", "{}"},
                                      {"GetContext", R"({"context":"sa"})"},
                                      {"ListSeal", R"({"context":"sa"})"}}) {
    EXPECT_EQ(barePage->Call(method, param).value_or(""), testing::kInitFailure) << method;
  }
}

}  // namespace
}  // namespace mw::ws::handler::sealapi
