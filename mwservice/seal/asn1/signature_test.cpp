#include "mwservice/seal/asn1/signature.h"

#include <gtest/gtest.h>

#include <random>

#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/seal/asn1/fuzz_one.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/seal_test_support.h"
#include "mwservice/seal/asn1/signature_formats.h"
#include "mwservice/timestamp/timestamp.h"
#include "testing/sealmaker/sealmaker.h"
#include "testing/support/mutate.h"
#include "testing/support/test_env.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::seal::asn1 {
namespace {

using middleware::CertPtr;
using std::chrono::system_clock;
using testing::B64;
using testing::Scratch;
using testing::T;

// Asks the fake authority as the seal sources do: the document's digest is digested again, a
// ready hash once, and with `raw` (the GB signature value) the data once.
class TsaSigner : public common::provider::TimeStampSigner {
 public:
  explicit TsaSigner(std::string url, bool raw = false) : tsa_(std::move(url)), raw_(raw) {}
  Result<std::string> Sign(const common::provider::TimeStampRequestData& r) override {
    ++calls;
    Bytes source = r.Data.value_or(Bytes{});
    if (!raw_) {
      source = r.Data ? crypto::Digest(HashOf(r.HashAlg), *r.Data) : r.Hash;
    }
    return timestamp::SignTimeStampWithSource(tsa_, source, r.HashAlg, true);
  }
  int calls = 0;

 private:
  static crypto::Hash HashOf(common::DigestAlg a) {
    if (a == common::kDigestSHA1) return crypto::Hash::SHA1;
    return a == common::kDigestSM3 ? crypto::Hash::SM3 : crypto::Hash::SHA256;
  }
  timestamp::DefaultTimeStampSigner tsa_;
  bool raw_;
};

// Answers a fixed text: what a broken authority client may hand back.
class FixedSigner : public common::provider::TimeStampSigner {
 public:
  explicit FixedSigner(std::string b64) : b64_(std::move(b64)) {}
  Result<std::string> Sign(const common::provider::TimeStampRequestData&) override { return b64_; }

 private:
  std::string b64_;
};

Bytes Ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

common::der::Element At(ByteView der, std::initializer_list<int> path) {
  common::der::Reader r(der);
  common::der::Element e = r.Next().value();
  for (int i : path) {
    common::der::Reader in = r.Into(e).value();
    for (int k = 0; k <= i; ++k) e = in.Next().value();
    r = in;
  }
  return e;
}

// The signed bytes and the signature value of each format, found by walking the DER.
std::pair<Bytes, Bytes> SignedPart(const std::string& format, const Bytes& der) {
  if (format == "GM" || format == "GB") {
    Bytes sig = At(der, {format == "GM" ? 1 : 3}).ContentBytes();
    return {At(der, {0}).RawBytes(), Bytes(sig.begin() + 1, sig.end())};
  }
  if (format == "TX") {
    common::der::Reader top(der);
    common::der::Reader outer = top.Sequence().value();
    common::der::Element info;
    while (!outer.AtEnd()) info = outer.Next().value();
    common::der::Reader in = outer.Into(info).value();
    Bytes attrs = in.Next().value().RawBytes();
    in.Next().value();  // the algorithm
    return {attrs, in.Next().value().ContentBytes()};
  }
  // ContentInfo → [0] → SignedData → signerInfos → the one signer.
  common::der::Element signers;
  {
    common::der::Reader sd = common::der::Reader(At(der, {1}).content).Sequence().value();
    while (!sd.AtEnd()) signers = sd.Next().value();
  }
  common::der::Reader si = common::der::Reader(signers.content).Sequence().value();
  Bytes attrs, sig;
  while (!si.AtEnd()) {
    common::der::Element e = si.Next().value();
    if (e.tag == common::der::Tag::Context(0, true))
      attrs = common::der::Retag(e.raw, common::der::kSetTag).value();
    if (e.tag == common::der::Tag::Univ(common::der::kOctetString)) sig = e.ContentBytes();
  }
  return {attrs, sig};
}

class SealSignatureTest : public middleware::testing::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    middleware::testing::AddSoftDriver("ss", "KeySS", "soft-ss", "libsoftskf.so", true);
    middleware::testing::ContainerSpec rsa("R", softskf::certgen::KeyType::RSA);
    middleware::testing::MakeKey("ss", "k1", {middleware::testing::Sm2("S"), rsa});
    Load();
    for (const auto& c : middleware::GetCerts(middleware::CertKindSign)) {
      (c->GetContainer()->ContainerName() == "S" ? sm2_ : rsa_) = c;
    }
    ASSERT_TRUE(sm2_ && rsa_);
    middleware::SetLoginer(
        std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin));
  }
  void TearDown() override {
    middleware::SetLoginer(nullptr);
    TreeTest::TearDown();
  }

  // A seal for both keys' certificates, valid until `end`, its name a PrintableString.
  Bytes MakeSeal(bool gb, common::der::Time end = T(2049, 1, 1, 0, 0, 0)) {
    const auto& pki = testing::Pki::Get();
    mw::testing::sealmaker::SealSpec s;
    s.gb = gb;
    s.version = gb ? 4 : 1;
    s.name = "Test Seal";
    s.nameType = common::der::kPrintableString;
    s.certs = {sm2_->Raw(), rsa_->Raw()};
    s.makerCert = pki.maker;
    s.create = s.start = T(2020, 1, 1, 0, 0, 0);
    s.end = end;
    return mw::testing::sealmaker::Make(
        s, [&](const Bytes& tbs) { return dir_.Sign(pki.makerKey, tbs, "1234567812345678"); });
  }

  SignatureCreateParam Param(const std::string& format, const CertPtr& cert) {
    SignatureCreateParam p;
    p.FormatType = format;
    p.Seal = B64(MakeSeal(format == "GB"));
    p.Data = Ascii("the document");
    p.SignTime = T(2026, 12, 15, 16, 30, 5, 480);
    p.HashAlg = cert->IsSM2() ? common::kDigestSM3 : common::kDigestSHA256;
    p.SignAlg = cert->IsSM2() ? common::kSignSM3_SM2 : common::kSignSHA256_RSA;
    p.Signer = cert.get();
    return p;
  }

  // openssl's check of a signature over the signed bytes with the certificate's key.
  void OpensslVerifies(const Bytes& tbs, const Bytes& sig, const CertPtr& cert,
                       const char* rsaDigest) {
    dir_.Write("cert.der", cert->Raw());
    dir_.Write("tbs", tbs);
    dir_.Write("sig", sig);
    ASSERT_TRUE(dir_.Run("openssl x509 -inform DER -in cert.der -pubkey -noout > pub.pem"));
    std::string cmd = cert->IsSM2()
                          ? "openssl dgst -sm3 -verify pub.pem -sigopt distid:1234567812345678"
                          : std::string("openssl dgst -") + rsaDigest + " -verify pub.pem";
    EXPECT_TRUE(dir_.Run(cmd + " -signature sig tbs"));
  }

  Scratch dir_;
  CertPtr sm2_, rsa_;
};

// Each format on both keys: written, walked by openssl, read back and checked.
TEST_F(SealSignatureTest, EachFormatIsWrittenReadAndVerified) {
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::Rsa);
  struct Case {
    std::string format;
    bool stamp;
    const char* dumpHas;  // an element openssl must show
    bool sha1 = false;    // an RSA key's digest asked for as SHA-1 instead of the default
  };
  const Case cases[] = {
      {"GM", false, "BIT STRING"},  {"GB", true, "cont [ 0 ]"}, {"TX", false, "cont [ 1 ]"},
      {"TX", true, "cont [ 1 ]"},   {"P7", true, "cont [ 0 ]"}, {"P7", false, "cont [ 0 ]"},
      {"P7", false, ":sha1", true},
  };
  for (const Case& c : cases) {
    for (const CertPtr& cert : {sm2_, rsa_}) {
      SCOPED_TRACE(c.format + (cert->IsSM2() ? " SM2" : " RSA") + (c.stamp ? " stamped" : "") +
                   (c.sha1 ? " SHA-1" : ""));
      TsaSigner stamper(tsa.Url(), c.format == "GB");
      SignatureCreateParam p = Param(c.format, cert);
      const bool sha1 = c.sha1 && !cert->IsSM2();
      if (sha1) p.HashAlg = common::kDigestSHA1;
      if (c.stamp) p.TimeStampSigner = &stamper;
      auto der = CreateSignature(p);
      ASSERT_TRUE(der) << der.error();
      std::string dump = dir_.Asn1Parse(*der);
      if (!c.sha1 || sha1) {
        EXPECT_NE(dump.find(c.dumpHas), std::string::npos) << dump;
      }
      if (c.format == "P7" && !cert->IsSM2()) {
        // The PKCS#7 message declares the digest that was made.
        EXPECT_NE(dump.find(sha1 ? ":sha1\n" : ":sha256\n"), std::string::npos) << dump;
      }
      if (c.format == "GB") {
        EXPECT_NE(dump.find("cont [ 0 ]"), std::string::npos) << "the stamp after the value";
      }
      if (c.format == "TX") {
        EXPECT_NE(dump.find("cont [ 0 ]"), std::string::npos) << dump;
      }

      auto [tbs, sig] = SignedPart(c.format, *der);
      OpensslVerifies(tbs, sig, cert, sha1 ? "sha1" : "sha256");

      auto parsed = ParseSignature(*der);
      ASSERT_TRUE(parsed) << parsed.error();
      const SignatureParser& s = **parsed;
      EXPECT_EQ(s.GetFormatType(), c.format);
      EXPECT_EQ(s.GetSeal().value(), p.Seal) << "the seal as it was given";
      EXPECT_EQ(s.GetSignerCert().value(), cert->GetCertB64());
      EXPECT_EQ(s.GetSignSignature().value(), sig);
      EXPECT_EQ(s.GetTimeStamp().has_value(), c.stamp);
      if (!c.stamp) {
        EXPECT_EQ(s.GetTimeStamp().error().What(), "不存在时间戳");
        EXPECT_EQ(s.GetSignTime()->ToSystemTime(), p.SignTime.ToSystemTime());
      }
      EXPECT_FALSE(s.String().empty());

      SignatureVerifyOptions o;
      o.Data = p.Data;
      EXPECT_TRUE(VerifySignature(*der, &o)) << VerifySignature(*der, &o).error();
      o.Data = Ascii("another document");
      auto bad = VerifySignature(*der, &o);
      ASSERT_FALSE(bad);
      // A stamp over the document is checked first; a GB stamp covers the signature value.
      if (c.stamp && c.format != "GB") {
        EXPECT_EQ(bad.error().What(), "时间戳原文摘要不一致");
      } else if (c.format == "P7") {
        EXPECT_TRUE(bad.error().What().starts_with("pkcs7: Message digest mismatch"))
            << bad.error().What();
      } else {
        EXPECT_EQ(bad.error().What(), "原文摘要不一致");
      }
      if (c.stamp) {
        EXPECT_EQ(stamper.calls, 1);
      }
    }
  }
}

TEST_F(SealSignatureTest, GbStampCoversTheSignatureValue) {
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::Rsa);
  TsaSigner stamper(tsa.Url(), true);
  SignatureCreateParam p = Param("GB", sm2_);
  p.TimeStampSigner = &stamper;
  Bytes der = CreateSignature(p).value();
  auto s = ParseSignatureGb(der).value();
  dir_.Write("resp.der", s.TimeStamp);
  dir_.Write("value", s.Signature);
  EXPECT_TRUE(dir_.Run("openssl ts -verify -in resp.der -data value -CAfile " +
                       mw::testing::tsa::RsaAuthority().caPemPath));
  auto info = timestamp::ParseTimeStampResp(s.TimeStamp)->GetTSTInfo().value();
  EXPECT_EQ(s.GetSignTime().value(), info.GenTime) << "the stamp's time wins";
}

// The three forms of the GM time and how they read back in two zones.
TEST_F(SealSignatureTest, GmTimeInfoForms) {
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::Rsa);
  TsaSigner stamper(tsa.Url());
  struct Case {
    const char* name;
    common::der::Time signTime;
    std::string timeFormat;
    bool stamp;
    std::string stored;  // the timeInfo bytes; empty: a time-stamp response
  };
  const Case cases[] = {
      {"stamp wins over sk", T(2026, 12, 15, 16, 30, 5, 480), "sk", true, ""},
      {"text", T(2026, 12, 15, 16, 30, 5, 480), "sk", false, "2026-12-15 16:30:05"},
      {"SK is not sk", T(2026, 12, 15, 16, 30, 5, 480), "SK", false,
       "\x17\x0d"
       "261215083005Z"},
      {"2050 as GeneralizedTime", T(2050, 1, 2, 3, 4, 5), "", false,
       "\x18\x0f"
       "20500102030405Z"},
  };
  for (const char* zone : {"Asia/Shanghai", "UTC"}) {
    mw::testing::support::ScopedTz z(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      SignatureCreateParam p = Param("GM", sm2_);
      p.SignTime = c.signTime;
      p.TimeFormat = c.timeFormat;
      if (c.stamp) p.TimeStampSigner = &stamper;
      auto s = ParseSignatureGm(CreateSignature(p).value()).value();
      auto at = s.GetSignTime();
      ASSERT_TRUE(at) << at.error();
      if (c.stamp) {
        EXPECT_TRUE(timestamp::ParseTimeStampResp(s.TimeInfo));
        EXPECT_TRUE(s.GetTimeStamp());
        continue;
      }
      EXPECT_EQ(std::string(s.TimeInfo.begin(), s.TimeInfo.end()), c.stored);
      EXPECT_EQ(s.GetTimeStamp().error().What(), "不存在时间戳");
      if (c.stored.size() == 19) {
        // The text carries no zone: it reads back as clock time of this machine.
        common::der::Time got = *at;
        EXPECT_EQ(got.hour, 16);
        EXPECT_EQ(got.minute, 30);
      } else {
        EXPECT_EQ(at->ToSystemTime(), c.signTime.ToSystemTime());
      }
    }
  }
}

TEST_F(SealSignatureTest, VerifySignatureChecks) {
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::Rsa);
  TsaSigner stamper(tsa.Url());
  SignatureCreateParam p = Param("GM", sm2_);
  p.TimeStampSigner = &stamper;
  Bytes der = CreateSignature(p).value();
  Bytes digest = crypto::Digest(crypto::Hash::SM3, *p.Data);

  // A signature whose stamp covers other bytes.
  FixedSigner otherStamp(stamper.Sign({Ascii("other bytes"), {}, common::kDigestSM3}).value());
  SignatureCreateParam q = p;
  q.TimeStampSigner = &otherStamp;
  Bytes swapped = CreateSignature(q).value();

  Bytes flipped = der;
  flipped[flipped.size() - 5] ^= 1;  // inside the signature value

  SignatureCreateParam expired = Param("GM", sm2_);
  expired.Seal = B64(MakeSeal(false, T(2021, 1, 1, 0, 0, 0)));
  expired.SignTime = common::der::Time::FromSystemTime(system_clock::now());
  Bytes withExpired = CreateSignature(expired).value();

  struct Case {
    const char* name;
    const Bytes* der;
    std::optional<Bytes> data, hash;
    bool options;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"no options", &der, {}, {}, false, ""},
      {"data", &der, p.Data, {}, true, ""},
      {"hash", &der, {}, digest, true, ""},
      {"hash wins over data", &der, Ascii("wrong"), digest, true, ""},
      {"other hash", &der, {}, Bytes(32, 1), true, "原文摘要不一致"},
      {"stamp over other bytes", &swapped, p.Data, {}, true, "时间戳原文摘要不一致"},
      {"flipped signature", &flipped, {}, {}, false, "签名验证失败"},
      {"expired seal", &withExpired, {}, {}, false, "印章已过期"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureVerifyOptions o;
    o.Data = c.data;
    o.Hash = c.hash;
    auto v = VerifySignature(*c.der, c.options ? &o : nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(v) << v.error();
    } else {
      ASSERT_FALSE(v);
      if (c.error != "*") {
        EXPECT_EQ(v.error().What(), c.error);
      }
    }
  }
  // The data is checked against the recorded digest once the stamp is out of the way.
  SignatureVerifyOptions o;
  o.Data = Ascii("another document");
  p.TimeStampSigner = nullptr;
  EXPECT_EQ(VerifySignature(CreateSignature(p).value(), &o).error().What(), "原文摘要不一致");
}

// A TX signature made with SM2 over a SHA-256 digest checks the data with SHA-256.
TEST_F(SealSignatureTest, TxDigestFollowsTheRecordedAlgorithm) {
  SignatureCreateParam p = Param("TX", sm2_);
  p.HashAlg = common::kDigestSHA256;
  p.AttachContent = true;
  Bytes der = CreateSignature(p).value();
  auto s = ParseSignatureTx(der).value();
  EXPECT_TRUE(s.VerifySignature(std::nullopt)) << "the attached content";
  EXPECT_TRUE(s.VerifySignature(ByteView(*p.Data)));
  EXPECT_EQ(s.VerifySignature(ByteView(Ascii("x"))).error().What(), "原文摘要不一致");
  p.AttachContent = false;
  auto detached = ParseSignatureTx(CreateSignature(p).value()).value();
  EXPECT_EQ(detached.VerifySignature(std::nullopt).error().What(), "原文不能为空");
}

TEST_F(SealSignatureTest, P7AttributesReadBack) {
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::Rsa);
  TsaSigner stamper(tsa.Url());
  SignatureCreateParam p = Param("P7", sm2_);
  p.HandSignPic = HandSignPicInfo{Ascii("\x89PNG picture")};
  SignatureExtInfo ext;
  ext.AppInfo = AppInfo{"签章", "1.0"};
  ext.SealSoftVersion = SealSoftVersion{2, "3.1"};
  ext.HostInfo = HostInfo{"127.0.0.1", "00-11-22-33-44-55", "主机"};
  ext.DocName = "合同.pdf";
  p.ExtInfo = ext;
  auto s = ParseSignatureP7(CreateSignature(p).value()).value();
  EXPECT_EQ(s.GetHandSignPic().value(), p.HandSignPic->Image);
  EXPECT_EQ(s.GetTextSignPic().error().What(), "没有找到指定的认证属性");
  EXPECT_EQ(s.GetDataHash().value(), crypto::Digest(crypto::Hash::SM3, *p.Data));
  EXPECT_EQ(s.GetSignTime()->ToSystemTime(), p.SignTime.ToSystemTime());
  EXPECT_EQ(s.GetTimeStamp().error().What(), "不存在时间戳");
  int digests = 0;
  for (const auto& a : s.Message.signerInfos.front().authenticatedAttributes) {
    digests += a.type == oid::kMessageDigest;
  }
  EXPECT_EQ(digests, 2);
  auto doc = s.GetAuthenticatedAttribute(oid::kDocumentName).value();
  EXPECT_EQ(common::der::Reader(doc).ReadText().value(), "合同.pdf");
  auto host = s.GetAuthenticatedAttribute(oid::kHostInfo).value();
  EXPECT_NE(testing::Hex(host).find(testing::Hex(Ascii("127.0.0.1"))), std::string::npos);
  EXPECT_TRUE(s.GetAuthenticatedAttribute(oid::kAppInfo));
  EXPECT_TRUE(s.GetAuthenticatedAttribute(oid::kSealSoftVersion));
  EXPECT_TRUE(s.VerifySignatureHash(ByteView(*s.GetDataHash())));

  // A hand signature without seal, stamped.
  p.Seal.clear();
  p.ExtInfo.reset();
  p.TimeStampSigner = &stamper;
  Bytes der = CreateSignature(p).value();
  auto stamped = ParseSignatureP7(der).value();
  EXPECT_EQ(stamped.GetSeal().error().What(), "印章数据不存在");
  EXPECT_TRUE(stamped.GetTimeStamp());
  SignatureVerifyOptions o;
  o.Data = p.Data;
  EXPECT_TRUE(VerifySignature(der, &o)) << VerifySignature(der, &o).error();
  EXPECT_EQ(VerifySignature(der, nullptr).error().What(), "PKCS7原文不能为空");
}

TEST_F(SealSignatureTest, CreationErrors) {
  struct Case {
    const char* name;
    std::function<void(SignatureCreateParam&)> change;
    std::string format;
    std::string error;  // "*": any
  };
  const Case cases[] = {
      {"lower-case tag", [](auto&) {}, "gm", "不支持的签章格式类型:gm"},
      {"GB seal in GM", [&](auto& p) { p.Seal = B64(MakeSeal(true)); }, "GM", "*"},
      {"GM seal in GB", [&](auto& p) { p.Seal = B64(MakeSeal(false)); }, "GB", "*"},
      {"non-ASCII property", [](auto& p) { p.PropertyInfo = "属性"; }, "GM",
       "der: text cannot be written as IA5String"},
      {"unusable stamp", [](auto&) {}, "TX", "*"},
  };
  FixedSigner broken(B64(Ascii("no response")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureCreateParam p = Param(c.format == "gm" ? "GM" : c.format, sm2_);
    p.FormatType = c.format;
    c.change(p);
    if (std::string(c.name) == "unusable stamp") p.TimeStampSigner = &broken;
    auto r = CreateSignature(p);
    ASSERT_FALSE(r);
    if (c.error != "*") {
      EXPECT_EQ(r.error().What(), c.error);
    }
  }
  mw::testing::tsa::FakeTsa rejecting(mw::testing::tsa::Mode::Rejection);
  TsaSigner rejected(rejecting.Url());
  SignatureCreateParam p = Param("GM", sm2_);
  p.TimeStampSigner = &rejected;
  EXPECT_FALSE(CreateSignature(p)) << "a rejected stamp makes no signature";
  EXPECT_EQ(ParseSignatureFormat(Ascii("x"), "gm").error().What(), "不支持的签章格式类型:gm");
  EXPECT_FALSE(ParseSignature(Ascii("garbage")));
}

// Mutated signatures of every format: reading, printing and checking them never crashes, and
// whatever reads keeps answering as its format.
TEST_F(SealSignatureTest, MutatedSignaturesAreHandledSafely) {
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::Rsa);
  std::mt19937 rng(33);
  for (const char* format : {"GM", "GB", "TX", "P7"}) {
    TsaSigner stamper(tsa.Url(), std::string(format) == "GB");
    SignatureCreateParam p = Param(format, sm2_);
    p.TimeStampSigner = &stamper;
    const Bytes seed = CreateSignature(p).value();
    ASSERT_TRUE(SignatureFuzzOne(seed.data(), seed.size()));
    for (int i = 0; i < 300; ++i) {
      Bytes b = seed;
      mw::testing::support::Mutate(b, rng, 3);
      ASSERT_TRUE(SignatureFuzzOne(b.data(), b.size())) << B64(b);
    }
  }
}

}  // namespace
}  // namespace mw::seal::asn1
