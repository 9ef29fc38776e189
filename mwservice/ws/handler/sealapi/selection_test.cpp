#include "mwservice/ws/handler/sealapi/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mwservice/middleware/pin.h"
#include "mwservice/seal/context/fake_context_test_support.h"
#include "mwservice/seal/ui/seal_ui.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"
#include "testing/scripteddialog/scripted_dialog.h"
#include "testing/support/log_capture.h"

namespace mw::ws::handler::sealapi {
namespace {

using middleware::CertPtr;
using middleware::testing::kUserPin;
using Ordered = nlohmann::ordered_json;

using testing::kInitFailure;
using testing::kNoContext;
using testing::kParamError;

// The fixture's keys under "sa" and a compose context "all" over it, with the seal dialogs.
class SelectionTest : public testing::SealApiTest {
 protected:
  void SetUp() override {
    SealApiTest::SetUp();
    UseConfig(R"({"stand-alone": [{"name": "sa"}],
                  "compose": [{"name": "all", "contextes": ["sa"]}]})");
    seal::ui::InstallUi();
  }

  Ordered Json(std::string_view method, std::string_view param) {
    return Ordered::parse(Call(method, param));
  }
  static std::string Sn(const CertPtr& c) { return c->Parsed().serialDecimal; }
  static std::string Id(const CertPtr& c) {
    return c->GetCertIdMultiCA(*seal::context::GetSealCertIdPolicies()).value();
  }
  static std::string Ca(const CertPtr& c) { return c->GetIssuerItem(0).value_or(""); }
  // The item of a seal as the service writes it; the fixture's keys are logged in behind the
  // service's back, so that it takes them as logged out.
  static std::string Item(const std::string& sn, const std::string& name,
                          const std::string& context, const CertPtr& c) {
    return R"({"sealSn":")" + sn + R"(","sealName":")" + name + R"(","context":")" + context +
           R"(","certSn":")" + Sn(c) + R"(","isCertLogined":false,"plugin":"","certId":")" + Id(c) +
           R"(","ca":")" + Ca(c) + R"("})";
  }
  // "sealSn@certSn" of each seal ListSeal gives for the parameter.
  std::vector<std::string> Listed(std::string_view param) {
    std::vector<std::string> out;
    const auto reply = Json("ListSeal", param);
    for (const auto& s : reply["seals"])
      out.push_back(s["sealSn"].get<std::string>() + "@" + s["certSn"].get<std::string>());
    return out;
  }
  bool LoggedIn(const std::string& certSn) {
    const auto reply = Json("ListSeal", R"({"context":"sa"})");
    for (const auto& s : reply["seals"])
      if (s["certSn"] == certSn) return s["isCertLogined"].get<bool>();
    ADD_FAILURE() << "no seal of " << certSn;
    return false;
  }
  std::string NewLog(size_t from) { return LogText().substr(from); }
};

TEST_F(SelectionTest, ListSealWritesEachItemWithItsEightKeys) {
  EXPECT_EQ(Call("ListSeal", R"({"context":"sa","certSn":")" + Sn(k2s_) + R"("})"),
            R"({"ret":0,"seals":[)" + Item("K2", "K2章", "sa", k2s_) + "]}");

  // A compose context names the member each seal comes from; keys in any letter case.
  auto all = Json("ListSeal", R"({"Context":"all"})")["seals"];
  // GM1 under each of k1's three certificates, GB1 under the two it names (S1, R), and K2.
  ASSERT_EQ(all.size(), 6u);
  for (const auto& s : all) {
    EXPECT_EQ(s["context"], "sa");
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"sealSn", "sealName", "context", "certSn",
                                              "isCertLogined", "plugin", "certId", "ca"}));
  }
  EXPECT_EQ(Listed(R"({"context":"sa","certSn":")" + Sn(s1_) + R"("})"),
            (std::vector<std::string>{"GM1@" + Sn(s1_), "GB1@" + Sn(s1_)}));
  EXPECT_EQ(Listed(R"({"context":"sa","certSn":")" + Sn(s2_) + R"("})"),
            (std::vector<std::string>{"GM1@" + Sn(s2_)}));
  EXPECT_EQ(Call("ListSeal", R"({"context":"sa","certSn":"1"})"), R"({"ret":0,"seals":[]})");
}

TEST_F(SelectionTest, SelectSealAsksOnlyAmongSeveral) {
  mw::testing::scripteddialog::ScopedDialog dialog;
  // The item carries the context the page named, not the member's.
  EXPECT_EQ(Call("SelectSeal", R"({"context":"all","certSn":")" + Sn(k2s_) + R"("})"),
            R"({"ret":0,"seal":)" + Item("K2", "K2章", "all", k2s_) + "}");
  EXPECT_TRUE(dialog->Calls().empty());

  const std::string s1 = R"({"context":"sa","certSn":")" + Sn(s1_) + R"("})";
  dialog->Answer("SelectSeal", 1);
  EXPECT_EQ(Json("SelectSeal", s1)["seal"]["sealSn"], "GB1");
  ASSERT_EQ(dialog->Calls().size(), 1u);
  EXPECT_EQ(dialog->Calls()[0].Names, (std::vector<std::string>{"合同章", "GB章"}));

  dialog->Refuse("SelectSeal", common::ui::kUserCancel);
  const size_t log = LogText().size();
  EXPECT_EQ(Call("SelectSeal", s1), R"({"ret":-1,"msg":"用户取消操作"})");
  EXPECT_NE(NewLog(log).find("seal [ERROR] SelectSeal 用户取消操作"), std::string::npos);
}

TEST_F(SelectionTest, SelectStampGivesTheSealAndWhetherItsKeyIsSm2) {
  const auto listed = Listed(R"({"context":"sa"})");
  struct Case {
    std::string sn;
    CertPtr cert;
    std::string seal, isSM2;
  } cases[] = {{"K2", k2s_, k2seal_, "1"}, {"GM1", r_, gm_, "0"}};
  mw::testing::scripteddialog::ScopedDialog dialog;
  for (const auto& c : cases) {
    auto at = std::find(listed.begin(), listed.end(), c.sn + "@" + Sn(c.cert));
    ASSERT_NE(at, listed.end()) << c.sn;
    dialog->Answer("SelectSeal", static_cast<int>(at - listed.begin()));
    auto data = Json("SelectStamp", R"({"context":"sa"})")["data"];
    EXPECT_EQ(data["stamp"], c.seal) << c.sn;
    EXPECT_EQ(data["isSM2"], c.isSM2) << c.sn;
    EXPECT_EQ(data["seal"]["certSn"], Sn(c.cert)) << c.sn;
    EXPECT_EQ(data["seal"]["context"], "sa") << c.sn;
  }
}

TEST_F(SelectionTest, LoginSealLogsTheSealsKeyIn) {
  const std::string k2 = R"({"context":"sa","sealSn":"K2")";
  ASSERT_FALSE(LoggedIn(Sn(k2s_)));

  EXPECT_EQ(Call("LoginSeal", k2 + R"(,"password":"wrong-pin-7"})"),
            R"({"ret":-1,"msg":"设备密码错误"})");
  EXPECT_FALSE(LoggedIn(Sn(k2s_)));
  EXPECT_EQ(LogText().find("wrong-pin-7"), std::string::npos);

  EXPECT_EQ(Call("LoginSeal", k2 + R"(,"password":")" + kUserPin + R"("})"), R"({"ret":0})");
  EXPECT_TRUE(LoggedIn(Sn(k2s_)));

  // Without a PIN the seal's PIN dialog asks, also for a key already logged in.
  mw::testing::scripteddialog::ScopedDialog dialog;
  dialog->Answer("LoginSeal", kUserPin);
  EXPECT_EQ(Call("LoginSeal", k2 + "}"), R"({"ret":0})");
  ASSERT_TRUE(middleware::Logout(*app2_));
  dialog->Answer("LoginSeal", kUserPin);
  EXPECT_EQ(Call("LoginSeal", k2 + "}"), R"({"ret":0})");
  EXPECT_TRUE(LoggedIn(Sn(k2s_)));
  ASSERT_EQ(dialog->Calls().size(), 2u);
  EXPECT_EQ(dialog->Calls()[1].Op, "LoginSeal");
  EXPECT_EQ(dialog->Calls()[1].Name, "K2章");

  seal::context::SetSealLoginer(nullptr);
  EXPECT_EQ(Call("LoginSeal", k2 + "}"), R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})");
}

// Seals of plug-ins and servers may come without key certificate: there is no key to log in
// to, whatever the request brings, and the hook is not asked.
TEST(LoginSealItemTest, ASealWithoutKeyCertificateNeedsNoLogin) {
  mw::testing::support::LogCapture log;
  seal::context::ScopedSealEnv env;
  struct Refusing final : seal::context::SealLoginer {
    Status Login(const seal::context::SealItem&) override { return Fail("asked"); }
  };
  seal::context::SetSealLoginer(std::make_shared<Refusing>());
  struct Case {
    std::optional<seal::context::SealPluginInfo> plugin;
    std::string password;
    bool infoLine;
  } cases[] = {{seal::context::SealPluginInfo{"oesv4", "four"}, "", false},
               {seal::context::SealPluginInfo{"oesv4", "four"}, "1234", false},
               {seal::context::SealPluginInfo{"oes", "two"}, "", true},
               {std::nullopt, "1234", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin ? c.plugin->String() : "no plug-in");
    const size_t from = log.Text().size();
    seal::context::SealItem item{"P1", "plug", nullptr, nullptr, c.plugin};
    auto st = LoginSealItem(item, c.password);
    EXPECT_TRUE(st) << st.error();
    EXPECT_EQ(
        log.Text().find("LoginSeal seal P1 has no key certificate", from) != std::string::npos,
        c.infoLine);
  }
}

TEST(SelectStampInTest, ASealWithoutKeyCertificateIsNotSm2) {
  seal::context::ScopedSealEnv env;
  auto fake = std::make_unique<seal::context::testing::FakeSealContext>("plugins");
  fake->AddSeal("plug");
  seal::manager::SealContextHolder holder(seal::manager::SealContextType::Zsp, std::move(fake),
                                          true);
  auto d = SelectStampIn(holder, "plugins");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(
      json::ToJson(*d),
      R"({"stamp":"seal-of-plug","isSM2":"0","seal":{"sealSn":"plug","sealName":"name-plug",)"
      R"("context":"plugins","certSn":"","isCertLogined":false,"plugin":"","certId":"","ca":""}})");
}

TEST_F(SelectionTest, GetSealB64FindsTheSealBySerialInTheCurrentList) {
  EXPECT_EQ(Call("GetSealB64", R"({"context":"sa","sealSn":"K2"})"),
            R"({"ret":0,"seal":")" + k2seal_ + R"("})");

  // GM1 is in k1 under three certificates: the certificate tells them apart.
  const size_t log = LogText().size();
  EXPECT_EQ(Call("GetSealB64", R"({"context":"sa","sealSn":"GM1"})"),
            R"({"ret":-1,"msg":"找到多个相同印章，请拔插多余的数字证书设备后重试"})");
  EXPECT_NE(NewLog(log).find("seal [ERROR] GetSealB64 找到多个相同印章"), std::string::npos);
  const std::string s2 = R"({"context":"sa","sealSn":"GM1","certId":")" + Id(s2_) + R"(","ca":")";
  const std::string s2Issuer = Ca(s2_);
  ASSERT_FALSE(s2Issuer.empty());
  EXPECT_EQ(Call("GetSealB64", s2 + s2Issuer + R"("})"), R"({"ret":0,"seal":")" + gm_ + R"("})");
  EXPECT_EQ(Call("GetSealB64", s2 + R"("})"), R"({"ret":-1,"msg":"找不到对应的印章"})");

  // A listing for one certificate hides the others' seals until the next full listing.
  Listed(R"({"context":"sa","certSn":")" + Sn(k2s_) + R"("})");
  EXPECT_EQ(Call("GetSealB64", s2 + s2Issuer + R"("})"), R"({"ret":-1,"msg":"找不到对应的印章"})");
  Listed(R"({"context":"sa"})");
  EXPECT_EQ(Call("GetSealB64", s2 + s2Issuer + R"("})"), R"({"ret":0,"seal":")" + gm_ + R"("})");
}

// Each failure of the common steps, with the log line it writes or not.
TEST_F(SelectionTest, ErrorRepliesOfTheCommonSteps) {
  enum Log { None, DecoderText, NoContextText };
  struct Case {
    const char* method;
    const char* param;
    const char* reply;
    Log log;
  } cases[] = {
      {"ListSeal", "", kParamError, DecoderText},
      {"ListSeal", R"({"context":)", kParamError, DecoderText},
      {"SelectSeal", R"({"context":"sa"} {})", kParamError, DecoderText},
      {"GetSealB64", R"({"context":"sa","sealSn":7})", kParamError, DecoderText},
      {"SetContext", R"({"contextType":"1","config":"{}"})", kParamError, DecoderText},
      {"SelectStamp", R"(["sa"])", kParamError, DecoderText},
      {"GetContexts", "", kParamError, DecoderText},
      {"GetContexts", "[]", kParamError, DecoderText},
      {"GetSealB64", R"({"context":"sa"})", kParamError, None},
      {"LoginSeal", R"({"sealSn":"K2"})", kParamError, None},
      {"GetContext", R"({"context":""})", kParamError, None},
      {"SetContext", R"({"contextType":1})", kParamError, None},
      {"ListSeal", R"({"context":"SA"})", kInitFailure, NoContextText},
      {"SelectSeal", R"({"Context":"nope"})", kInitFailure, NoContextText},
      {"LoginSeal", R"({"context":"nope","password":"1"})", kInitFailure, NoContextText},
      {"GetSealB64", R"({"context":"nope","sealSn":"K2"})", kInitFailure, NoContextText},
      {"SelectStamp", R"({"context":"nope"})", kNoContext, None},
      {"GetContext", R"({"context":"nope"})", kNoContext, None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param);
    const size_t log = LogText().size();
    EXPECT_EQ(Call(c.method, c.param), c.reply);
    const std::string lines = NewLog(log), line = std::string("seal [ERROR] ") + c.method + " ";
    switch (c.log) {
      case None:
        EXPECT_EQ(lines.find(line), std::string::npos) << lines;
        break;
      case DecoderText:
        EXPECT_NE(lines.find(line), std::string::npos) << lines;
        EXPECT_EQ(lines.find(line + "印章环境不存在"), std::string::npos) << lines;
        break;
      case NoContextText:
        EXPECT_NE(lines.find(line + "印章环境不存在"), std::string::npos) << lines;
        break;
    }
  }
}

}  // namespace
}  // namespace mw::ws::handler::sealapi
