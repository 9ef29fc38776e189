#include "mwservice/seal/manager/context_holder.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/soft_key_test_support.h"
#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/seal/context/fake_context_test_support.h"
#include "mwservice/seal/context/seal_env_test_support.h"
#include "mwservice/seal/ui/seal_ui.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::seal::manager {
namespace {

using namespace middleware::testing;  // NOLINT: the soft key fixture
using context::testing::FakeSealContext;

class HolderTest : public SoftKeyTest {
 protected:
  context::ScopedSealEnv sealEnv_;
  void SetUp() override {
    SoftKeyTest::SetUp();
    context::SetSealCertIdPolicies({{"*", "sn"}});
  }
  // The fake is owned by the holder; fake_ points at it.
  SealContextHolder& Holder(const std::string& name = "ctx") {
    auto f = std::make_unique<FakeSealContext>(name);
    fake_ = f.get();
    holder_ = std::make_unique<SealContextHolder>(SealContextType::StandAlone, std::move(f), true);
    return *holder_;
  }
  // Two keys that hold the same seal "dup", each with its own certificate.
  void TwoKeysWithOneSeal() {
    MakeKeyWithCerts("K1", {"Alice"});
    MakeKeyWithCerts("K2", {"Bob"});
    auto k1 = Open("K1"), k2 = Open("K2");
    ASSERT_TRUE(k1 && k2);
    alice_ = k1->GetCerts(middleware::CertKindAll).at(0);
    bob_ = k2->GetCerts(middleware::CertKindAll).at(0);
  }
  std::string Id(const middleware::CertPtr& c) {
    return c->GetCertIdMultiCA(*context::GetSealCertIdPolicies()).value();
  }
  std::string Issuer(const middleware::CertPtr& c) { return c->GetIssuerItem(0).value_or(""); }

  FakeSealContext* fake_ = nullptr;
  std::unique_ptr<SealContextHolder> holder_;
  middleware::CertPtr alice_, bob_;
};

TEST_F(HolderTest, LookupListsFirstAndMatchesBySerialAlone) {
  auto& h = Holder();
  fake_->AddSeal("s1");
  fake_->AddSeal("s2");
  auto item = h.GetSealItem("s2", "", "whatever");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->SealName, "name-s2");
  EXPECT_EQ(fake_->Count("ListSeal -"), 1);
  // The list is kept: a second lookup lists nothing.
  EXPECT_EQ(h.GetSealItem("nope", "", "").error().What(), "找不到对应的印章");
  EXPECT_EQ(fake_->Count("ListSeal"), 1);
}

TEST_F(HolderTest, SameSerialInTwoKeysNeedsTheCertificate) {
  TwoKeysWithOneSeal();
  auto& h = Holder();
  fake_->AddSeal("dup", alice_);
  fake_->AddSeal("dup", bob_);
  fake_->AddSeal("plug");  // a plug-in seal: no certificate, never matched by id
  EXPECT_EQ(h.GetSealItem("dup", "", "").error().What(),
            "找到多个相同印章，请拔插多余的数字证书设备后重试");

  auto bob = h.GetSealItem("dup", Id(bob_), Issuer(bob_));
  ASSERT_TRUE(bob) << bob.error();
  EXPECT_EQ(bob->Cert, bob_);
  // All three must match: a wrong issuer, an empty one, or the other's id find nothing.
  EXPECT_EQ(h.GetSealItem("dup", Id(bob_), "other CA").error().What(), "找不到对应的印章");
  EXPECT_EQ(h.GetSealItem("dup", Id(bob_), "").error().What(), "找不到对应的印章");
  EXPECT_EQ(h.GetSealItem("plug", Id(bob_), Issuer(bob_)).error().What(), "找不到对应的印章");
  EXPECT_TRUE(h.GetSealItem("plug", "", ""));
}

TEST_F(HolderTest, SelectionReplacesTheCurrentList) {
  auto& h = Holder();
  fake_->AddSeal("a", nullptr, "111");
  fake_->AddSeal("b", nullptr, "222");
  fake_->AddSeal("c", nullptr, "222");
  testing::scripteddialog::ScopedDialog dialog;
  context::SetSelector(std::make_shared<ui::DefaultSealSelect>());

  context::ListSealFilter only111{"111"};
  auto one = h.SelectSeal(&only111);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->SealSn, "a");
  EXPECT_TRUE(dialog->Calls().empty());  // one seal asks nothing
  // Until the next listing only the seals of that certificate are found.
  EXPECT_EQ(h.GetSealItem("b", "", "").error().What(), "找不到对应的印章");

  context::ListSealFilter only222{"222"};
  dialog->Answer("SelectSeal", 1);
  auto chosen = h.SelectSeal(&only222);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->SealSn, "c");
  dialog->Refuse("SelectSeal", common::ui::kUserCancel);
  EXPECT_EQ(h.SelectSeal(&only222).error().What(), "用户取消操作");

  context::ListSealFilter none{"999"};
  EXPECT_EQ(h.SelectSeal(&none).error().What(), "没有找到印章");
  context::SetSelector(nullptr);
  EXPECT_EQ(h.SelectSeal(nullptr).error().What(), "没有设置印章选择接口实现");
}

TEST_F(HolderTest, FailedListingKeepsTheOldList) {
  auto& h = Holder();
  fake_->AddSeal("a");
  ASSERT_TRUE(h.ListSeal(nullptr));
  fake_->listError = "gone";
  EXPECT_EQ(h.ListSeal(nullptr).error().What(), "gone");
  EXPECT_EQ(h.CurrentList().size(), 1u);
  EXPECT_TRUE(h.GetSealItem("a", "", ""));
}

TEST_F(HolderTest, SigningFetchesTheSealFirst) {
  auto& h = Holder();
  fake_->AddSeal("a");
  auto item = h.GetSealItem("a", "", "").value();
  EXPECT_EQ(h.SignSealSignature(item, {}, nullptr, nullptr).value(), "ctx:sig");
  EXPECT_EQ(fake_->Count("SignSealSignature a seal-of-a"), 1);
  EXPECT_TRUE(h.SignSeal(item, {}, nullptr, nullptr));
  EXPECT_TRUE(h.SignSealBatch(item, {{1}}, nullptr, {}, nullptr));
  EXPECT_TRUE(h.SignSealSignatureBatch(item, {{1}}, nullptr, {}, nullptr));
  EXPECT_EQ(fake_->Count("GetSeal"), 4);

  fake_->getSealError = "no seal";
  EXPECT_EQ(h.SignSealSignature(item, {}, nullptr, nullptr).error().What(), "no seal");
  EXPECT_EQ(h.SignSeal(item, {}, nullptr, nullptr).error().What(), "no seal");
  EXPECT_EQ(fake_->Count("SignSeal"), 4);  // nothing signed after a failed fetch
}

TEST_F(HolderTest, HashSigningSkipsTheFetchOnlyForNamesEndingInLowerOes) {
  struct Case {
    std::string name;
    int fetches;
    std::string sealSeen;
  };
  for (const Case& c :
       {Case{"my-oes", 0, ""}, Case{"MYOES", 1, "seal-of-a"}, Case{"oesx", 1, "seal-of-a"}}) {
    auto& h = Holder(c.name);
    fake_->AddSeal("a");
    auto item = h.GetSealItem("a", "", "").value();
    ASSERT_TRUE(h.SignSealHash(item, {}, {}, nullptr, nullptr));
    EXPECT_EQ(fake_->Count("GetSeal"), c.fetches) << c.name;
    EXPECT_EQ(fake_->Count("SignSealHash a " + c.sealSeen), 1) << c.name;
  }
}

}  // namespace
}  // namespace mw::seal::manager
