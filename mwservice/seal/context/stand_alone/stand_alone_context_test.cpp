#include "mwservice/seal/context/stand_alone/stand_alone_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/context/stand_alone/local_providers.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/seal/context/stand_alone/stand_alone_test_support.h"
#include "mwservice/timestamp/timestamp.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::seal::context::stand_alone {
namespace {

using asn1::testing::B64;
using asn1::testing::Hex;
using asn1::testing::T;
using testing::StandAloneTest;

asn1::Bytes Ascii(std::string_view s) { return asn1::Bytes(s.begin(), s.end()); }

// Counts the signatures the key makes, through the login hook that every key signature passes
// when the application has forgotten its login.
class ContextTest : public StandAloneTest {
 protected:
  void SetUp() override {
    StandAloneTest::SetUp();
    middleware::SetLoginer(
        std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin));
    gm_ = Seal({s1_, s2_, r_}, "GM1", "合同章");
    gb_ = Seal({s1_, r_}, "GB1", "GB章", true);
    ASSERT_TRUE(InstallSeals(*app1_, {gm_, gb_}));
    ASSERT_TRUE(InstallSeals(*app2_, {Seal({k2s_}, "K2")}));
  }
  void TearDown() override {
    middleware::SetLoginer(nullptr);
    StandAloneTest::TearDown();
  }
  SealItem Item(const middleware::CertPtr& cert, const std::string& sn) {
    return SealItem{sn, "", cert, &ctx_, std::nullopt};
  }
  // The signature's own checks, with no verifier of this context.
  void Independent(const std::string& sig, const asn1::Bytes& data, const std::string& format) {
    auto parsed = asn1::ParseSignatureB64(sig);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)->GetFormatType(), format);
    asn1::SignatureVerifyOptions o;
    o.Data = data;
    EXPECT_TRUE(VerifySignatureB64(sig, &o)) << VerifySignatureB64(sig, &o).error();
    o.Data = Ascii("other data");
    EXPECT_FALSE(VerifySignatureB64(sig, &o));
  }

  config::StandAloneConfig Config(const std::string& tsa = "") {
    config::StandAloneConfig c;
    c.Name = "sa";
    c.TimeStampServer = tsa;
    c.TimeStampHashAlg = "sm3";
    return c;
  }

  std::string gm_, gb_;
  SealContextStandAlone ctx_{Config()};
};

// k1's three signing certificates share one application: a seal is listed under each of them
// (in the middleware's order, after the filter) that its file names, and only under those; a
// seal whose file is gone or names none of them is listed under each.
TEST_F(ContextTest, ListsEachSealUnderTheCertificatesThatHoldIt) {
  ASSERT_TRUE(InstallSeals(*app1_, {Seal({r_}, "RS", "公章"), Seal({s2_, r_}, "SR", "双证章"),
                                    Seal({k2s_}, "KX", "别人的章")}));
  TxSealData tx;
  tx.UserName = tx.Holder = "张三";
  tx.SealName = "TX章";
  tx.SealPicWidth = tx.SealPicHeight = 40;
  tx.InputTransPicB64 = B64(asn1::Bytes{0x89, 'P', 'N', 'G'});
  auto txSn = MakeAndWriteTxSeals(*r_, {tx});
  ASSERT_TRUE(txSn && txSn->size() == 1u) << (txSn ? "" : txSn.error().message);

  const auto signing = middleware::GetCerts(middleware::CertKindSign);
  using Certs = std::vector<middleware::CertPtr>;
  // Those of the certificates that pass the filter, in the middleware's order.
  auto inOrder = [&](const Certs& among, const ListSealFilter* f) {
    Certs out;
    for (const auto& c : signing) {
      if (std::find(among.begin(), among.end(), c) != among.end() &&
          (!f || c->Parsed().serialDecimal == f->CertSn))
        out.push_back(c);
    }
    return out;
  };
  std::map<std::string, Certs> holders = {
      {"GM1", {s1_, s2_, r_}}, {"GB1", {s1_, r_}}, {"RS", {r_}},
      {"SR", {s2_, r_}},       {(*txSn)[0], {r_}}, {"K2", {k2s_}}};
  using Listed = std::vector<std::pair<std::string, middleware::CertPtr>>;
  auto expected = [&](const ListSealFilter* f) {
    Listed out;
    std::vector<middleware::AppPtr> apps;
    for (const auto& c : signing) {
      if (std::find(apps.begin(), apps.end(), c->GetApp()) == apps.end())
        apps.push_back(c->GetApp());
    }
    for (const auto& app : apps) {
      const auto index = ReadSealIndex(*app);
      for (const auto& line : *index) {
        auto h = holders.find(line.SealSn);
        for (const auto& c : inOrder(h == holders.end() ? Certs{s1_, s2_, r_} : h->second, f))
          out.emplace_back(line.SealSn, c);
      }
    }
    return out;
  };
  auto listed = [&](const ListSealFilter* f) {
    Listed out;
    auto items = ctx_.ListSeal(f);
    EXPECT_TRUE(items);
    for (const auto& i : *items) {
      EXPECT_EQ(i.Context, &ctx_);
      out.emplace_back(i.SealSn, i.Cert);
    }
    return out;
  };
  auto count = [](const Listed& l, const std::string& sn) {
    return std::count_if(l.begin(), l.end(), [&](const auto& e) { return e.first == sn; });
  };

  const Listed all = listed(nullptr);
  EXPECT_EQ(all, expected(nullptr));
  // KX names no certificate of k1: under each of them, as the index alone would have it.
  EXPECT_EQ(all.size(), 13u);
  for (const auto& [sn, n] : std::map<std::string, int>{
           {"GM1", 3}, {"GB1", 2}, {"RS", 1}, {"SR", 2}, {"KX", 3}, {(*txSn)[0], 1}, {"K2", 1}})
    EXPECT_EQ(count(all, sn), n) << sn;
  for (const auto& [sn, cert] : all) {
    if (sn == "RS" || sn == (*txSn)[0]) {
      EXPECT_EQ(cert, r_) << sn;
    }
  }

  for (const auto& cert : {s1_, s2_, r_, k2s_}) {
    ListSealFilter f{cert->Parsed().serialDecimal};
    SCOPED_TRACE(cert->GetContainer()->ContainerName());
    const Listed one = listed(&f);
    EXPECT_EQ(one, expected(&f));
    EXPECT_FALSE(one.empty());
    for (const auto& [sn, c] : one) EXPECT_EQ(c, cert) << sn;
  }
  ListSealFilter none{"1"};
  EXPECT_TRUE(ctx_.ListSeal(&none)->empty());

  // A seal whose file is gone cannot tell its certificate: listed as the index has it.
  ASSERT_TRUE(middleware::DeleteFile(*app1_, "ZSRS"));
  holders.erase("RS");
  const Listed gone = listed(nullptr);
  EXPECT_EQ(gone, expected(nullptr));
  EXPECT_EQ(count(gone, "RS"), 3);

  EXPECT_EQ(*ctx_.GetSeal(Item(s1_, "GM1")), gm_);
  EXPECT_FALSE(ctx_.GetSeal(Item(r_, "RS")));
  SealItem noCert;
  noCert.SealSn = "GM1";
  EXPECT_FALSE(ctx_.GetSeal(noCert));
}

TEST_F(ContextTest, EverySigningOperationVerifies) {
  const asn1::Bytes data = Ascii("the document");
  for (const auto& cert : {s1_, r_}) {
    SCOPED_TRACE(cert->IsSM2() ? "SM2" : "RSA");
    for (const auto& [seal, format] : {std::pair{gm_, "GM"}, std::pair{gb_, "GB"}}) {
      const SealItem item = Item(cert, format == std::string("GM") ? "GM1" : "GB1");
      auto sig = ctx_.SignSealSignature(item, seal, data, nullptr, nullptr);
      ASSERT_TRUE(sig) << sig.error().message;
      Independent(*sig, data, format);
      EXPECT_TRUE(ctx_.VerifySealSignature(*sig, data, nullptr));

      for (bool threads : {false, true}) {
        const std::vector<asn1::Bytes> datas = {Ascii("one"), Ascii("two"), Ascii("three")};
        auto sigs = ctx_.SignSealSignatureBatch(item, seal, datas, nullptr, {threads}, nullptr);
        ASSERT_TRUE(sigs) << sigs.error();
        ASSERT_EQ(sigs->size(), 3u);
        for (size_t i = 0; i < 3; ++i) Independent((*sigs)[i], datas[i], format);
      }
    }
    // A digest signed into a PKCS#7 seal signature on the GB seal.
    const asn1::Bytes digest =
        crypto::Digest(cert->IsSM2() ? crypto::Hash::SM3 : crypto::Hash::SHA256, data);
    asn1::SignatureExtInfo ext;
    ext.SignatureFormat = "P7";
    ext.DocProperty = "prop";
    auto p7 = ctx_.SignSealHash(Item(cert, "GB1"), gb_, digest, ext, nullptr, nullptr);
    ASSERT_TRUE(p7) << p7.error();
    EXPECT_EQ((*asn1::ParseSignatureB64(*p7))->GetFormatType(), "P7");
    EXPECT_TRUE(ctx_.VerifySealSignatureHash(*p7, digest, nullptr));
    asn1::SignatureVerifyOptions byDocument;
    byDocument.Data = data;
    auto p7Ok = asn1::VerifySignatureB64(*p7, &byDocument);
    EXPECT_TRUE(p7Ok) << p7Ok.error().message;

    // Raw signatures.
    SignSealParam sha1;
    sha1.SignAlg = "sha1_rsa";
    auto raw =
        ctx_.SignSeal(Item(cert, "GM1"), gm_, data, cert->IsSM2() ? nullptr : &sha1, nullptr);
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(raw->SignAlg, cert->IsSM2() ? "SM3_SM2" : "SHA1_RSA");
    EXPECT_EQ(raw->Seal, gm_);
    EXPECT_TRUE(raw->TimeStamp.empty());
    EXPECT_TRUE(ctx_.VerifySignSeal(*raw, data, nullptr));
    EXPECT_FALSE(ctx_.VerifySignSeal(*raw, Ascii("other"), nullptr));
    SignSealResult noAlg = *raw;
    noAlg.SignAlg.clear();
    EXPECT_EQ(ctx_.VerifySignSeal(noAlg, data, nullptr).has_value(), cert->IsSM2())
        << "an empty name means the key's default";

    auto raws = ctx_.SignSealBatch(Item(cert, "GM1"), gm_, {Ascii("a"), Ascii("b")}, nullptr,
                                   {true}, nullptr);
    ASSERT_TRUE(raws) << raws.error();
    EXPECT_TRUE(ctx_.VerifySignSeal((*raws)[1], Ascii("b"), nullptr));

    // A hand signature without a seal, with the key's default digest and, for RSA, with SHA-1
    // asked for: the PKCS#7 message declares the digest made, so both check against the
    // document.
    SignSealParam sha1Digest;
    sha1Digest.HashAlg = "sha1";
    for (const SignSealParam* asked : {static_cast<const SignSealParam*>(nullptr),
                                       static_cast<const SignSealParam*>(&sha1Digest)}) {
      if (asked && cert->IsSM2()) continue;
      SCOPED_TRACE(asked ? "hand signature, SHA-1" : "hand signature, default digest");
      auto hand = ctx_.HandSign(cert->Parsed().serialDecimal,
                                asn1::HandSignPicInfo{{0x89, 'P', 'N', 'G'}}, data, asked, nullptr);
      ASSERT_TRUE(hand) << hand.error();
      EXPECT_EQ((*asn1::ParseSignatureB64(*hand))->GetFormatType(), "P7");
      auto handOk = asn1::VerifySignatureB64(*hand, &byDocument);
      EXPECT_TRUE(handOk) << handOk.error().message;
    }
  }
  EXPECT_FALSE(ctx_.HandSign("1", {}, data, nullptr, nullptr));
}

TEST_F(ContextTest, TimeStampsCoverTheDigestOfTheDigest) {
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::Rsa);
  SealContextStandAlone ctx(Config(tsa.Url()));
  const asn1::Bytes data = Ascii("stamped document");
  SignSealParam stamp;
  stamp.EnableTimeStamp = true;
  // An empty document is stamped as the digest of nothing, and checks against itself.
  for (const asn1::Bytes& doc : {data, asn1::Bytes{}}) {
    SCOPED_TRACE(doc.empty() ? "empty document" : "document");
    auto sig = ctx.SignSealSignature(Item(s1_, "GM1"), gm_, doc, &stamp, nullptr);
    ASSERT_TRUE(sig) << sig.error().message;
    Independent(*sig, doc, "GM");
    auto ok = ctx.VerifySealSignature(*sig, doc, nullptr);
    EXPECT_TRUE(ok) << ok.error().message;
    auto resp = (*asn1::ParseSignatureB64(*sig))->GetTimeStamp();
    ASSERT_TRUE(resp) << resp.error();
    dir_.Write("resp.der", *common::Base64Decode(*resp));
    const asn1::Bytes twice =
        crypto::Digest(crypto::Hash::SM3, crypto::Digest(crypto::Hash::SM3, doc));
    auto out = dir_.Run("openssl ts -verify -in resp.der -digest " + Hex(twice) + " -CAfile " +
                        mw::testing::tsa::RsaAuthority().caPemPath);
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("Verification: OK"), std::string::npos) << *out;
  }

  // The raw signature's stamp covers the data itself, and its time is the check's time.
  auto raw = ctx.SignSeal(Item(s1_, "GM1"), gm_, data, &stamp, nullptr);
  ASSERT_TRUE(raw) << raw.error();
  ASSERT_FALSE(raw->TimeStamp.empty());
  EXPECT_TRUE(ctx.VerifySignSeal(*raw, data, nullptr));

  // No digest name configured: the key has signed, then the stamp fails.
  config::StandAloneConfig noAlg = Config(tsa.Url());
  noAlg.TimeStampHashAlg.clear();
  SealContextStandAlone bad(noAlg);
  auto e = bad.SignSeal(Item(s1_, "GM1"), gm_, data, &stamp, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "不支持的摘要算法：");
}

// A verifier that counts its calls, then answers as the local one does.
struct CountingCertVerifier : common::provider::CertVerifier {
  std::atomic<int> calls{0};
  Status Verify(std::string_view cert, common::provider::Time at) override {
    ++calls;
    return CertVerifyLocal().Verify(cert, at);
  }
};

TEST_F(ContextTest, PreChecksFailBeforeTheKeySigns) {
  const asn1::Bytes data = Ascii("doc");
  struct Refuse : common::provider::SealVerifier {
    Status Verify(std::string_view, common::provider::Time, std::string_view) override {
      return Fail("refused seal");
    }
    Status VerifyBySn(std::string_view, common::provider::Time) override {
      return Fail("refused sn");
    }
  } refuse;
  CountingCertVerifier counting;

  // A seal verifier of the request wins over the context's default.
  VerifyProviders providers{&counting, &refuse};
  auto e = ctx_.SignSealSignature(Item(s1_, "GM1"), gm_, data, nullptr, &providers);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "refused seal");
  EXPECT_FALSE(ctx_.VerifySealBySn("x", {}, &providers));
  EXPECT_TRUE(ctx_.VerifySealBySn("x", {}, nullptr));

  struct Case {
    const char* name;
    middleware::CertPtr cert;
    std::string seal;
  };
  const std::string expired = Seal({s1_}, "OLD", "old", false, T(2021, 1, 1, 0, 0, 0));
  const Case cases[] = {
      {"an expired seal", s1_, expired},
      {"a seal not bound to the signer", k2s_, gm_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeySignatures();
    EXPECT_FALSE(ctx_.SignSealSignature(Item(c.cert, "x"), c.seal, data, nullptr, nullptr));
    EXPECT_FALSE(ctx_.SignSeal(Item(c.cert, "x"), c.seal, data, nullptr, nullptr));
    EXPECT_FALSE(ctx_.SignSealBatch(Item(c.cert, "x"), c.seal, {data}, nullptr, {true}, nullptr));
    EXPECT_EQ(KeySignatures(), 0) << "the key signed";
  }

  // A certificate outside its validity: the context's configured verifier judges it at a time
  // after its end.
  struct Late : common::provider::CertVerifier {
    Status Verify(std::string_view cert, common::provider::Time) override {
      return CertVerifyLocal().Verify(
          cert, std::chrono::system_clock::now() + std::chrono::hours(24 * 3650));
    }
  } late;
  SealContextStandAlone lateCtx(Config(), &late);
  KeySignatures();
  auto expiredCert = lateCtx.SignSealSignature(Item(s1_, "GM1"), gm_, data, nullptr, nullptr);
  ASSERT_FALSE(expiredCert);
  EXPECT_EQ(expiredCert.error().message, "证书已过期");
  EXPECT_EQ(KeySignatures(), 0);
  // The same call with the local verifiers signs, once.
  auto good = ctx_.SignSealSignature(Item(s1_, "GM1"), gm_, data, nullptr, nullptr);
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(KeySignatures(), 1);
}

TEST_F(ContextTest, DeviceCertSignerChoosesOnEveryCall) {
  const asn1::Bytes data = Ascii("doc");
  DeviceCertSigner none;
  auto e = none.Sign(data, common::kSignSM3_SM2);
  ASSERT_FALSE(e) << "several certificates and no selection hook";
  EXPECT_EQ(e.error().code, 0xE00C1001u);

  struct Pick : middleware::CertSelector {
    middleware::CertPtr cert;
    int calls = 0;
    Result<middleware::CertPtr> Select(const std::vector<middleware::CertPtr>&) override {
      ++calls;
      return cert;
    }
  };
  auto pick = std::make_shared<Pick>();
  pick->cert = s2_;
  middleware::SetCertSelector(pick);
  EXPECT_EQ(*none.GetCert(), B64(s2_->Der()));
  auto sig = none.Sign(data, common::kSignSM3_SM2);
  ASSERT_TRUE(sig) << sig.error().message;
  EXPECT_TRUE(s2_->VerifySign(data, *sig, common::kSignSM3_SM2));
  EXPECT_EQ(pick->calls, 2);

  DeviceCertSigner fixed(s1_);
  EXPECT_EQ(*fixed.GetCert(), B64(s1_->Der()));
  EXPECT_EQ(pick->calls, 2) << "a signer with a certificate never asks";
}

TEST_F(ContextTest, ItemLoginChecksThePin) {
  SealItem item = Item(k2s_, "K2");
  auto wrong = item.Login("00000000");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(item.Login(middleware::testing::kUserPin));
}

}  // namespace
}  // namespace mw::seal::context::stand_alone
