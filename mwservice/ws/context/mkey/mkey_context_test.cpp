#include "mwservice/ws/context/mkey/mkey_context.h"

#include <gtest/gtest.h>

#include "mwservice/common/json.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "testing/scripteddialog/scripted_dialog.h"
#include "testing/support/test_env.h"
#include "testing/vqeserver/vqe_server.h"

namespace mw::ws::context::mkey {
namespace {

using testing::vqeserver::Reply;
using testing::vqeserver::VqeServer;

Bytes Ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

config::VqeConfig Section(const std::string& url, const std::string& version) {
  config::VqeConfig c;
  c.url = url;
  c.version = version;
  c.appId = "app-7";
  c.name = "云签";
  return c;
}

TEST(VqeMKeyContext, VersionsAndMissingSettings) {
  struct Case {
    std::string version;
    std::string error;  // empty: built
  } cases[] = {
      {"", ""}, {"v1", ""}, {"v2", ""}, {"V2", "不支持的VQE版本:V2"}, {"v3", "不支持的VQE版本:v3"}};
  for (auto& c : cases) {
    auto m = VqeMKeyContext::NewVqeMKeyContext("mk", Section("http://x", c.version));
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.version;
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message, c.error);
    }
  }
  EXPECT_FALSE(VqeMKeyContext::NewVqeMKeyContext("", Section("http://x", "v2")));
  EXPECT_FALSE(VqeMKeyContext::NewVqeMKeyContext("mk", std::nullopt));
}

class VqeMKeyFlow : public ::testing::Test {
 protected:
  // The context as start-up builds it from a wsConfig.json entry.
  std::shared_ptr<MKeyContext> Build(const std::string& version, const std::string& orders) {
    std::string text =
        R"([{"name":"mk1","type":"mkey","provider":"vqe","default":true,"vqe":{"url":")" +
        srv.Url() + R"(","version":")" + version + R"(","appId":"app-7","name":"云签","orders":)" +
        orders + "}}]";
    std::vector<config::ContextConfig> entries;
    EXPECT_TRUE(json::Unmarshal(text, entries));
    auto m = manager::ContextManager::NewContextManager(entries);
    EXPECT_TRUE(m) << (m ? "" : m.error().message);
    if (!m) return nullptr;
    manager = std::move(*m);
    auto byName = manager->GetMKey("mk1");
    auto byDefault = manager->GetMKey("");
    EXPECT_TRUE(byName && byDefault);
    EXPECT_EQ(byName ? byName->get() : nullptr, byDefault ? byDefault->get() : nullptr);
    return byName ? *byName : nullptr;
  }

  // The remembered login type goes to a temporary folder of the test's own.
  mw::testing::support::ScopedEnv tmp{"TMPDIR", mw::testing::support::MakeTestDir("mkey")};
  VqeServer srv;
  testing::scripteddialog::ScopedDialog dlg;
  std::unique_ptr<manager::ContextManager> manager;
};

TEST_F(VqeMKeyFlow, OrderSettingsOfTheConfigurationReachTheOrder) {
  // No version: the v2 protocol. Only "login" is configured.
  auto c = Build("", R"({"login":{"transType":4,"qrCodeType":2,"title":"请登录"}})");
  ASSERT_TRUE(c);
  dlg->StayOpen("ShowVQEConfirm");
  srv.Script(testing::vqeserver::kPollV2, {{.kind = Reply::Finished, .userId = "u-9"}});
  auto login = c->Login(Ascii("r"));
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(login->userId, "u-9");
  EXPECT_EQ(login->cert, srv.PhoneCertB64());

  dlg->StayOpen("ShowVQEConfirm");
  srv.Script(testing::vqeserver::kPollV2, {{.kind = Reply::Finished}});
  auto sign = c->Sign(Ascii("d"), "u-9");
  ASSERT_TRUE(sign) << sign.error().message;
  EXPECT_FALSE(sign->signature.empty());

  auto forms = srv.Forms(testing::vqeserver::kCreateV2);
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0].at("transType"), "4");
  EXPECT_EQ(forms[0].at("qrCodeType"), "2");
  EXPECT_EQ(forms[0].at("appId"), "app-7");
  EXPECT_EQ(forms[1].at("transType"), "0");
  EXPECT_EQ(forms[1].at("qrCodeType"), "0");
  EXPECT_EQ(forms[1].at("userId"), "u-9");
  std::vector<std::string> titles;
  for (auto& call : dlg->Calls()) {
    if (call.Op == "ShowVQEConfirm") titles.push_back(call.Extra["title"]);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"请登录", "签名确认"}));
  EXPECT_EQ(dlg->OpenConfirms(), 0u);
}

TEST_F(VqeMKeyFlow, PhoneCommonLoginTokenNamesTheContext) {
  auto c = Build("v1", "{}");
  ASSERT_TRUE(c);
  dlg->StayOpen("ShowCommonLoginConfirm");
  srv.Script(testing::vqeserver::kPollV1, {{.kind = Reply::Finished, .userId = "u-3"}});
  auto r = c->CommonLogin(Ascii("challenge"), "web<app>", "mkey");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->type, "mkey");
  EXPECT_EQ(r->userId, "u-3");
  EXPECT_EQ(r->token,
            R"({"app":"web\u003capp\u003e","type":"mkey","userId":"u-3","mkeyContext":"mk1"})");

  // A manager's error comes back unchanged.
  srv.Script(testing::vqeserver::kCreateV1, {{.kind = Reply::Refused, .msg = "应用未授权"}});
  auto bad = c->CommonLogin(Ascii("challenge"), "webapp", "mkey");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "应用未授权");
}

}  // namespace
}  // namespace mw::ws::context::mkey
