#include "mwservice/ws/handler/seal/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mwservice/seal/context/fake_context_test_support.h"
#include "mwservice/seal/ui/seal_ui.h"
#include "mwservice/ws/handler/seal/seal_api_test_support.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::handler::sealapi {
namespace {

using middleware::CertPtr;
using Ordered = nlohmann::ordered_json;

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
    return c->GetCertIdMultiCA(*seal::GetSealCertIdPolicies()).value();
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
  std::string NewLog(size_t from) { return LogText().substr(from); }
};

TEST_F(SelectionTest, ListSealWritesEachItemWithItsEightKeys) {
  EXPECT_EQ(Call("ListSeal", R"({"context":"sa","certSn":")" + Sn(k2s_) + R"("})"),
            R"({"ret":0,"seals":[)" + Item("K2", "K2章", "sa", k2s_) + "]}");

  // A compose context names the member each seal comes from; keys in any letter case.
  auto all = Json("ListSeal", R"({"Context":"all"})")["seals"];
  ASSERT_EQ(all.size(), 7u);  // GM1 and GB1 under each of k1's three certificates, and K2
  for (const auto& s : all) {
    EXPECT_EQ(s["context"], "sa");
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"sealSn", "sealName", "context", "certSn",
                                              "isCertLogined", "plugin", "certId", "ca"}));
  }
  EXPECT_EQ(Listed(R"({"context":"sa","certSn":")" + Sn(s1_) + R"("})"),
            (std::vector<std::string>{"GM1@" + Sn(s1_), "GB1@" + Sn(s1_)}));
  EXPECT_EQ(Call("ListSeal", R"({"context":"sa","certSn":"1"})"), R"({"ret":0,"seals":[]})");
}

TEST_F(SelectionTest, SelectSealAsksOnlyAmongSeveral) {
  testing_support::ScopedDialog dialog;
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
  testing_support::ScopedDialog dialog;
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

TEST(SelectStampInTest, ASealWithoutKeyCertificateIsNotSm2) {
  seal::ScopedSealEnv env;
  auto fake = std::make_unique<seal::testing::FakeSealContext>("plugins");
  fake->AddSeal("plug");
  seal::SealContextHolder holder(seal::SealContextType::Zsp, std::move(fake), true);
  auto d = SelectStampIn(holder, "plugins");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(
      json::ToJson(*d),
      R"({"stamp":"seal-of-plug","isSM2":"0","seal":{"sealSn":"plug","sealName":"name-plug",)"
      R"("context":"plugins","certSn":"","isCertLogined":false,"plugin":"","certId":"","ca":""}})");
}

}  // namespace
}  // namespace mw::handler::sealapi
