#include "mwservice/seal/context/cloudseal/cloud_context.h"

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/seal/context/stand_alone/local_providers.h"
#include "mwservice/seal/context/stand_alone/stand_alone_test_support.h"
#include "mwservice/timestamp/timestamp.h"
#include "testing/cloud/fake_cloud.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::seal::context::cloudseal {
namespace {

using asn1::testing::B64;
using testing::cloud::Answer;
using testing::cloud::FakeCloud;

asn1::Bytes Ascii(std::string_view s) { return asn1::Bytes(s.begin(), s.end()); }

// The keys of the stand-alone fixture; their seals are kept by the fake cloud service.
class CloudContextTest : public stand_alone::testing::StandAloneTest {
 protected:
  void SetUp() override {
    StandAloneTest::SetUp();
    middleware::SetLoginer(
        std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin));
    SetSealCertIdPolicies({{"*", "sn"}});
    gm_ = Seal({s1_, r_}, "GM1", "合同章");
    gb_ = Seal({s1_}, "GB1", "GB章", true);
    cloud_.SetAnswerFor("/seal/api/list", "cert", B64(s1_->Der()),
                        Answer::Ok("", {{{"sealSn", "GM1"}, {"sealName", "合同章"}},
                                        {{"sealSn", "GB1"}, {"sealName", "GB章"}}}));
    cloud_.SetAnswerFor("/seal/api/list", "cert", B64(k2s_->Der()),
                        Answer::Ok("", {{{"sealSn", "K2"}, {"sealName", "个人章"}}}));
    cloud_.SetAnswerFor("/seal/api/seal", "sealSn", "GM1", Answer::Ok("", {{"sealB64", gm_}}));
    ctx_ = std::make_unique<SealContextCloud>(Config(), Client());
  }
  void TearDown() override {
    ctx_.reset();
    middleware::SetLoginer(nullptr);
    StandAloneTest::TearDown();
  }
  config::CloudConfig Config() {
    config::CloudConfig c;
    c.Name = "cloud";
    c.ServerUrl = cloud_.Url();
    c.AppId = "app";
    c.AppKey = "key";
    return c;
  }
  std::shared_ptr<cloud::api::ZavroCloudClient> Client() {
    return cloud::api::NewCloudClient(cloud_.Url(), "app", "key");
  }
  SealItem Item(const middleware::CertPtr& cert, const std::string& sn) {
    return SealItem{sn, "", cert, ctx_.get(), std::nullopt};
  }
  std::vector<testing::cloud::Call> CallsTo(const std::string& path) {
    std::vector<testing::cloud::Call> out;
    for (auto& c : cloud_.Calls())
      if (c.path == path) out.push_back(c);
    return out;
  }
  // A stamp of the fake authority over the data.
  std::string StampOver(const asn1::Bytes& data) {
    auto req = timestamp::CreateTimeStampReqWithSource(data, common::kDigestSM3, true);
    auto resp = testing::tsa::MakeResponse(*req, {});
    return B64(*resp);
  }

  FakeCloud cloud_{"app", "key"};
  std::string gm_, gb_;
  std::unique_ptr<SealContextCloud> ctx_;
};

TEST_F(CloudContextTest, ListsPerCertificateAndGetsSeals) {
  auto all = ctx_->ListSeal(nullptr);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> sns;
  for (const auto& i : *all)
    sns.push_back(i.SealSn + "@" + i.Cert->GetContainer()->ContainerName());
  std::sort(sns.begin(), sns.end());
  EXPECT_EQ(sns, (std::vector<std::string>{"GB1@S1", "GM1@S1", "K2@S"}));

  const size_t before = CallsTo("/seal/api/list").size();
  ListSealFilter nobody{"1"};
  EXPECT_TRUE(ctx_->ListSeal(&nobody)->empty());
  EXPECT_EQ(CallsTo("/seal/api/list").size(), before);

  EXPECT_EQ(ctx_->GetSeal(Item(s1_, "GM1")).value(), gm_);
  auto get = CallsTo("/seal/api/seal").back();
  EXPECT_EQ(get.form.at("certSubjectId"), s1_->Parsed().serialDecimal);
  EXPECT_FALSE(get.form.at("ca").empty());
  SealItem plugin{"GM1", "", nullptr, ctx_.get(), std::nullopt};
  ASSERT_TRUE(ctx_->GetSeal(plugin));
  get = CallsTo("/seal/api/seal").back();
  EXPECT_EQ(get.form.at("certSubjectId"), "");
  EXPECT_EQ(get.form.at("ca"), "");

  cloud_.SetAnswerFor("/seal/api/list", "cert", B64(k2s_->Der()), Answer::Failed(1, 0, "无权限"));
  EXPECT_EQ(ctx_->ListSeal(nullptr).error().What(), "无权限");
}

TEST_F(CloudContextTest, SignsLocallyAndStampsWithSm3) {
  const asn1::Bytes data = Ascii("the document");
  // Checked by the service: seal and certificate, then signed by the key.
  auto sig = ctx_->SignSealSignature(Item(s1_, "GB1"), gb_, data, nullptr, nullptr);
  ASSERT_TRUE(sig) << sig.error();
  asn1::SignatureVerifyOptions o;
  o.Data = data;
  EXPECT_TRUE(asn1::VerifySignatureB64(*sig, &o));
  EXPECT_EQ(CallsTo("/seal/api/verifySeal").size(), 1u);
  EXPECT_EQ(CallsTo("/svs/api/verifyCertTime").size(), 1u);

  auto plain = ctx_->SignSeal(Item(s1_, "GM1"), gm_, data, nullptr, nullptr);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->TimeStamp.empty());
  EXPECT_EQ(plain->SignAlg, "SM3_SM2");

  // Stamped with SM3 whatever the key signs with; the stamp covers the data.
  cloud_.SetAnswer("/timestamp/api/sign", Answer::Ok("", StampOver(data)));
  SignSealParam stamp;
  stamp.EnableTimeStamp = true;
  SignSealParam rsa = stamp;
  rsa.SignAlg = "SHA256_RSA";
  auto raw = ctx_->SignSeal(Item(r_, "GM1"), gm_, data, &rsa, nullptr);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->SignAlg, "SHA256_RSA");
  EXPECT_FALSE(raw->TimeStamp.empty());
  auto ts = CallsTo("/timestamp/api/sign").back();
  EXPECT_EQ(ts.form.at("hashAlg"), "SM3");
  EXPECT_EQ(ts.form.at("data"), B64(data));
  EXPECT_TRUE(ctx_->VerifySignSeal(*raw, data, nullptr));

  // A stamped seal signature; a stamp nobody can read fails the signing.
  auto stamped = ctx_->SignSealSignature(Item(s1_, "GM1"), gm_, data, &stamp, nullptr);
  ASSERT_TRUE(stamped) << stamped.error();
  EXPECT_TRUE((*asn1::ParseSignatureB64(*stamped))->GetTimeStamp());
  cloud_.SetAnswer("/timestamp/api/sign", Answer::Ok("", "bm90IGEgc3RhbXA="));
  EXPECT_FALSE(ctx_->SignSeal(Item(s1_, "GM1"), gm_, data, &stamp, nullptr));
  EXPECT_FALSE(ctx_->SignSealSignature(Item(s1_, "GM1"), gm_, data, &stamp, nullptr));
}

TEST_F(CloudContextTest, TimeStampSignerNamesTheDigest) {
  cloud_.SetAnswer("/timestamp/api/sign", Answer::Ok("", "c3RhbXA="));
  const asn1::Bytes data = Ascii("abc");
  TimeStampSignerCloud first(Client(), true), asIs(Client(), false);
  ASSERT_TRUE(first.Sign({data, {}, common::kDigestSM3}));
  EXPECT_EQ(CallsTo("/timestamp/api/sign").back().form.at("data"),
            B64(crypto::Digest(crypto::Hash::SM3, data)));
  ASSERT_TRUE(asIs.Sign({data, {}, 4}));
  EXPECT_EQ(CallsTo("/timestamp/api/sign").back().form.at("data"), B64(data));
  EXPECT_EQ(CallsTo("/timestamp/api/sign").back().form.at("hashAlg"), "MD5");
  EXPECT_EQ(first.Sign({data, {}, 5}).error().What(), "摘要算法不支持");
  EXPECT_EQ(CallsTo("/timestamp/api/sign").size(), 2u);
}

TEST_F(CloudContextTest, TemporarySeals) {
  cloud_.SetAnswer("/seal/api/addTmpSeal", Answer::Ok("", "dG1w"));
  GenTempSealRequest req{"cGlj", "png", B64(s1_->Der()), 40, 30};
  EXPECT_EQ(ctx_->GenTmpSeal(req).value(), "dG1w");
  auto add = CallsTo("/seal/api/addTmpSeal").back();
  EXPECT_EQ(add.form.at("sealName"), s1_->GetSubjectItem(0).value());
  EXPECT_EQ(add.form.at("cert"), B64(s1_->Der()));
  EXPECT_EQ(add.form.at("sealPicB64"), "cGlj");
  req.Cert = "bm90IGEgY2VydA==";
  EXPECT_FALSE(ctx_->GenTmpSeal(req));
  EXPECT_EQ(CallsTo("/seal/api/addTmpSeal").size(), 1u);

  struct Case {
    Answer answer;
    std::optional<bool> tmp;  // none: an error
  };
  const Case cases[] = {
      {Answer::Failed(1, 0, "印章不存在"), true},
      {Answer::Ok("", {{"sealSn", ""}}), true},
      {Answer::Ok("", {{"sealSn", "S9"}}), false},
      {Answer::Failed(1, 0, "服务不可用"), std::nullopt},
  };
  for (const auto& c : cases) {
    cloud_.SetAnswer("/seal/api/getFullSeal", c.answer);
    auto r = ctx_->IsTmpSeal("S9");
    ASSERT_EQ(r.has_value(), c.tmp.has_value()) << c.answer.message;
    if (r) {
      EXPECT_EQ(*r, *c.tmp);
    }
  }
  EXPECT_EQ(CallsTo("/seal/api/getFullSeal").back().form.at("sealSn"), "S9");
}

TEST_F(CloudContextTest, SealSignaturesAreCheckedLocallyOnlyWithBothVerifiers) {
  const asn1::Bytes data = Ascii("doc");
  auto sig = ctx_->SignSealSignature(Item(s1_, "GM1"), gm_, data, nullptr, nullptr);
  ASSERT_TRUE(sig) << sig.error();

  stand_alone::CertVerifyLocal localCert;
  stand_alone::SealVerifyLocal localSeal(&localCert);
  VerifyProviders both{&localCert, &localSeal}, certOnly{&localCert, nullptr};
  EXPECT_TRUE(ctx_->VerifySealSignature(*sig, data, &both));
  EXPECT_FALSE(ctx_->VerifySealSignature(*sig, Ascii("other"), &both));
  EXPECT_TRUE(CallsTo("/signature/api/verifySignSeal").empty());

  cloud_.SetAnswer("/signature/api/verifySignSeal", Answer::Failed(1, 0, "签章无效"));
  EXPECT_EQ(ctx_->VerifySealSignature(*sig, data, &certOnly).error().What(), "签章无效");
  auto remote = CallsTo("/signature/api/verifySignSeal").back();
  EXPECT_EQ(remote.form.at("source"), B64(data));
  EXPECT_EQ(remote.form.at("sealSignature"), *sig);

  // Verification by serial fetches the seal without certificate id or issuer.
  ASSERT_TRUE(ctx_->VerifySealBySn("GM1", std::chrono::system_clock::now(), nullptr));
  auto get = CallsTo("/seal/api/seal").back();
  EXPECT_EQ(get.form.at("certSubjectId"), "");
  EXPECT_EQ(CallsTo("/seal/api/verifySeal").back().form.at("sealBase64"), gm_);
}

}  // namespace
}  // namespace mw::seal::context::cloudseal
