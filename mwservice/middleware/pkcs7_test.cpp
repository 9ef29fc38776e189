#include "mwservice/middleware/pkcs7.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/env_test_support.h"
#include "mwservice/middleware/envelope.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pkcs7_test_support.h"

namespace mw::middleware {
namespace {

using softskf::certgen::KeyType;
using namespace testing;
using pkcs7::Attribute;
namespace oid = pkcs7::oid;

const Bytes kData = Ascii("签名原文 signed content");

struct Decoded {
  common::der::Oid outerType;
  int64_t version = 0;
  Bytes digestAlgorithms;  // the SET as written
  common::der::Oid innerType;
  std::optional<Bytes> content;
  std::vector<Bytes> certificates;
  bool crls = false;
  int signers = 0;
  int64_t signerVersion = 0;
  Bytes issuer;
  Bytes serial;
  Bytes digestAlgorithm;  // the algorithm identifier as written
  std::optional<std::vector<Attribute>> attributes;
  Bytes attributesRaw;  // [0] as written
  Bytes signatureAlgorithm;
  Bytes signature;
  bool unauthenticated = false;
};

// Reads a message field by field with the codec alone, as a peer would.
Decoded Decode(const Bytes& msg) {
  Decoded d;
  common::der::Reader top(msg);
  auto ci = top.Sequence().value();
  EXPECT_TRUE(top.AtEnd());
  d.outerType = ci.ReadOid().value();
  auto sd = ci.Explicit(0).value().Sequence().value();
  d.version = sd.ReadInt64().value();
  d.digestAlgorithms = sd.Next(common::der::kSetTag).value().RawBytes();
  auto inner = sd.Sequence().value();
  d.innerType = inner.ReadOid().value();
  if (!inner.AtEnd()) d.content = inner.Explicit(0).value().ReadOctetString().value();
  auto certs = sd.Enter(common::der::Tag::Context(0, true)).value();
  while (!certs.AtEnd()) d.certificates.push_back(certs.Next().value().RawBytes());
  d.crls = sd.NextIs(common::der::Tag::Context(1, true));
  auto signers = sd.Set().value();
  EXPECT_TRUE(sd.AtEnd());
  auto si = signers.Sequence().value();
  d.signers = 1;
  while (!signers.AtEnd()) {
    signers.Next().value();
    ++d.signers;
  }
  d.signerVersion = si.ReadInt64().value();
  auto ias = si.Sequence().value();
  d.issuer = ias.Next().value().RawBytes();
  d.serial = ias.Next(common::der::Tag::Univ(common::der::kInteger)).value().ContentBytes();
  d.digestAlgorithm = si.Next(common::der::kSequenceTag).value().RawBytes();
  if (si.NextIs(common::der::Tag::Context(0, true))) {
    auto e = si.Next().value();
    d.attributesRaw = e.RawBytes();
    std::vector<Attribute> attrs;
    auto set = si.Into(e).value();
    while (!set.AtEnd()) {
      auto a = set.Sequence().value();
      Attribute attr;
      attr.type = a.ReadOid().value();
      auto values = a.Set().value();
      while (!values.AtEnd()) attr.values.push_back(values.Next().value().RawBytes());
      attrs.push_back(attr);
    }
    d.attributes = attrs;
  }
  d.signatureAlgorithm = si.Next(common::der::kSequenceTag).value().RawBytes();
  d.signature = si.ReadOctetString().value();
  d.unauthenticated = !si.AtEnd();
  return d;
}

Bytes AlgorithmId(const common::der::Oid& o) {
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& s) { s.WriteOid(o); });
  return w.Data();
}

Bytes OctetString(ByteView b) {
  common::der::Writer w;
  w.WriteOctetString(b);
  return w.Data();
}

Bytes OidBytes(std::string_view dotted) {
  common::der::Writer w;
  w.WriteOid(common::der::Oid::Literal(dotted));
  return w.Data();
}

// Reads the OCTET STRING that is an attribute's one value.
Bytes OctetValue(const Attribute& a) {
  EXPECT_EQ(a.values.size(), 1u);
  return common::der::Reader(a.values.at(0)).ReadOctetString().value();
}

std::vector<std::string> Types(const std::vector<Attribute>& attrs) {
  std::vector<std::string> out;
  for (const auto& a : attrs) out.push_back(a.type.ToText());
  return out;
}

class Pkcs7SignTest : public ::testing::TestWithParam<KeyType> {
 protected:
  void SetUp() override { cert_ = TestPki::Get().Cert(GetParam(), 0); }
  bool Sm2() const { return GetParam() == KeyType::SM2; }
  crypto::Hash Hash() const { return Sm2() ? crypto::Hash::SM3 : crypto::Hash::SHA1; }

  ChinaTime zone_;
  std::unique_ptr<SoftKeyCert> cert_;
};

INSTANTIATE_TEST_SUITE_P(Keys, Pkcs7SignTest, ::testing::Values(KeyType::SM2, KeyType::RSA),
                         [](const auto& info) {
                           return info.param == KeyType::SM2 ? std::string("SM2")
                                                             : std::string("RSA");
                         });

TEST_P(Pkcs7SignTest, StandardMessageFieldByField) {
  const auto before = std::chrono::system_clock::now();
  Bytes msg = Pkcs7Sign(kData, *cert_, false).value();
  Decoded d = Decode(msg);
  const Certificate& c = cert_->GetCertificate();
  const common::der::Oid digest = Sm2() ? oid::kSm3 : oid::kSha1;

  EXPECT_EQ(d.outerType, oid::kSignedDataGm);
  EXPECT_EQ(d.version, 1);
  Bytes set = {0x31};
  Bytes alg = AlgorithmId(digest);  // no parameters, not even NULL
  set.push_back(static_cast<uint8_t>(alg.size()));
  set.insert(set.end(), alg.begin(), alg.end());
  EXPECT_EQ(d.digestAlgorithms, set);
  EXPECT_EQ(d.innerType, oid::kData);
  EXPECT_EQ(d.content, kData);
  ASSERT_EQ(d.certificates.size(), 1u);
  EXPECT_EQ(d.certificates[0], c.Raw());
  EXPECT_FALSE(d.crls);
  EXPECT_EQ(d.signers, 1);
  EXPECT_EQ(d.signerVersion, 1);
  EXPECT_EQ(d.issuer, c.Parsed().issuer.der);
  EXPECT_EQ(d.serial, Bytes(c.Parsed().serialDer.begin() + 2, c.Parsed().serialDer.end()));
  EXPECT_EQ(d.digestAlgorithm, alg);
  EXPECT_EQ(d.signatureAlgorithm, AlgorithmId(Sm2() ? oid::kSm2WithSm3 : oid::kSha1WithRsa));
  EXPECT_FALSE(d.unauthenticated);

  // Sorted by encoding: content type, signing time, message digest.
  ASSERT_TRUE(d.attributes);
  const auto& attrs = *d.attributes;
  EXPECT_EQ(Types(attrs), (std::vector<std::string>{"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.5",
                                                    "1.2.840.113549.1.9.4"}));
  EXPECT_EQ(attrs[0].values, std::vector<Bytes>{OidBytes("1.2.840.113549.1.7.1")});
  EXPECT_EQ(OctetValue(attrs[2]), crypto::Digest(Hash(), kData));

  // The signing time: UTCTime in local time with the machine's offset, not "Z".
  ASSERT_EQ(attrs[1].values.size(), 1u);
  const Bytes& time = attrs[1].values[0];
  ASSERT_EQ(time.size(), 19u);
  EXPECT_EQ(time[0], common::der::kUtcTime);
  EXPECT_EQ(std::string(time.end() - 5, time.end()), "+0800");
  common::der::Time t =
      common::der::DecodeTime(common::der::kUtcTime, ByteView(time).subspan(2), 0).value();
  EXPECT_EQ(t.offset_minutes, 480);
  const auto at = t.ToSystemTime();
  EXPECT_GE(at, std::chrono::time_point_cast<std::chrono::seconds>(before));
  EXPECT_LE(at, std::chrono::system_clock::now());

  // The signature covers the attributes as a universal SET, checked apart from Pkcs7Verify.
  Bytes signedSet = d.attributesRaw;
  EXPECT_EQ(signedSet[0], 0xA0);
  signedSet[0] = 0x31;
  EXPECT_TRUE(c.VerifySign(signedSet, d.signature, Sm2() ? 1 : 2));

  EXPECT_EQ(Pkcs7Verify(msg).value(), kData);
}

TEST_P(Pkcs7SignTest, DetachedAndCompatibleForms) {
  Bytes detached = Pkcs7Sign(kData, *cert_, true).value();
  Decoded d = Decode(detached);
  EXPECT_EQ(d.innerType, oid::kData);
  EXPECT_FALSE(d.content);
  EXPECT_EQ(Pkcs7Verify(detached).error().What(), "PKCS7原文不能为空");
  EXPECT_EQ(Pkcs7Verify(detached, kData).value(), Bytes());

  // The compatible form signs the data itself and has no signed attributes.
  for (bool detach : {false, true}) {
    Bytes compat = Pkcs7SignCompat(kData, *cert_, detach).value();
    Decoded c = Decode(compat);
    EXPECT_FALSE(c.attributes);
    EXPECT_EQ(c.content.has_value(), !detach);
    EXPECT_TRUE(cert_->GetCertificate().VerifySign(kData, c.signature, Sm2() ? 1 : 2));
    EXPECT_EQ(Pkcs7Verify(compat, kData).value(), detach ? Bytes() : kData);
  }

  // Given other data, a standard message is checked against it.
  Bytes standard = Pkcs7Sign(kData, *cert_, false).value();
  auto mismatch = Pkcs7Verify(standard, Ascii("other data"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().What().rfind("pkcs7: Message digest mismatch\n\tExpected: ", 0), 0u);
}

// A detached message with content slipped into its inner contentInfo.
Bytes WithCarriedContent(const Bytes& detachedMsg, const Bytes& content) {
  // In BER every constructed element ends with two zero bytes, so the content goes in without
  // touching a length. The content-type attribute holds the same OID inside a SET (0x31).
  Bytes ber = ToBer(detachedMsg);
  const Bytes& data = oid::kData.Content();
  Bytes inner = {0x30, 0x80, common::der::kObjectIdentifier, static_cast<uint8_t>(data.size())};
  inner.insert(inner.end(), data.begin(), data.end());
  auto at = std::search(ber.begin(), ber.end(), inner.begin(), inner.end());
  EXPECT_NE(at, ber.end());
  Bytes slipped = {0xA0, 0x80};
  const Bytes octets = OctetString(content);
  slipped.insert(slipped.end(), octets.begin(), octets.end());
  slipped.insert(slipped.end(), {0, 0});
  ber.insert(at + static_cast<std::ptrdiff_t>(inner.size()), slipped.begin(), slipped.end());
  return ber;
}

TEST_P(Pkcs7SignTest, DataGivenWithCarriedContentMustBeThatContent) {
  const std::string differ = "签名消息中的原文与传入的原文不一致";
  auto refusal = [](const Result<Bytes>& r) {
    return r ? std::string("verified") : r.error().What();
  };
  const Bytes other = Ascii("other data");
  // A compatible message's signature covers its content, not the data given beside it.
  Bytes compat = Pkcs7SignCompat(kData, *cert_, false).value();
  EXPECT_EQ(Pkcs7Verify(compat, kData).value(), kData);
  EXPECT_EQ(refusal(Pkcs7Verify(compat, other)), differ);

  // A standard signature over the given data with other bytes carried as content: the content
  // handed back would be unsigned.
  Bytes forged = WithCarriedContent(Pkcs7Sign(kData, *cert_, true).value(), other);
  ASSERT_EQ(Pkcs7GetSignInfo(forged).value().Content, other);
  EXPECT_EQ(refusal(Pkcs7Verify(forged, kData)), differ);
  Bytes honest = WithCarriedContent(Pkcs7Sign(kData, *cert_, true).value(), kData);
  EXPECT_EQ(Pkcs7Verify(honest, kData).value(), kData);
  EXPECT_EQ(Pkcs7Verify(honest).value(), kData);
}

TEST_P(Pkcs7SignTest, OneFlippedBitFails) {
  const std::string sigFailure =
      Sm2() ? "x509: SM2 verification failure" : "rsa: verification error";
  Bytes standard = Pkcs7Sign(kData, *cert_, false).value();
  Bytes compat = Pkcs7SignCompat(kData, *cert_, false).value();
  Decoded d = Decode(standard);
  const size_t content = LastOffset(standard, kData);
  const size_t time = LastOffset(standard, Ascii("+0800")) - 2;  // a digit of the seconds
  const size_t signature = LastOffset(standard, d.signature) + d.signature.size() / 2;

  auto flipped = [](Bytes m, size_t at) {
    m[at] ^= 0x01;
    return m;
  };
  auto contentFlip = Pkcs7Verify(flipped(standard, content));
  ASSERT_FALSE(contentFlip);
  EXPECT_EQ(contentFlip.error().What().rfind("pkcs7: Message digest mismatch", 0), 0u);
  EXPECT_EQ(Pkcs7Verify(flipped(standard, time)).error().What(), sigFailure);
  EXPECT_EQ(Pkcs7Verify(flipped(standard, signature)).error().What(), sigFailure);

  const size_t compatContent = LastOffset(compat, kData);
  EXPECT_EQ(Pkcs7Verify(flipped(compat, compatContent)).error().What(), sigFailure);
}

TEST_P(Pkcs7SignTest, BerInputVerifiesLikeItsDerForm) {
  Bytes msg = Pkcs7SignWithTimeStamp(kData, *cert_, false, B64(Ascii("token bytes"))).value();
  Bytes ber = ToBer(msg);
  ASSERT_NE(ber, msg);
  EXPECT_EQ(common::der::ToDer(ber).value(), msg);
  EXPECT_EQ(Pkcs7Verify(ber).value(), kData);
  PKCS7Info fromBer = Pkcs7GetSignInfo(ber).value();
  PKCS7Info fromDer = Pkcs7GetSignInfo(msg).value();
  EXPECT_EQ(fromBer.Content, fromDer.Content);
  EXPECT_EQ(fromBer.SignCert, fromDer.SignCert);
  EXPECT_EQ(fromBer.TimeStamp, B64(Ascii("token bytes")));

  Bytes detached = Pkcs7Sign(kData, *cert_, true).value();
  EXPECT_EQ(Pkcs7Verify(ToBer(detached), kData).value(), Bytes());
}

TEST_P(Pkcs7SignTest, TimeStampAndSealAttributes) {
  const std::string token = B64(Ascii("a time-stamp token"));
  Bytes msg = Pkcs7SignWithTimeStamp(kData, *cert_, true, token).value();
  Decoded d = Decode(msg);
  ASSERT_EQ(d.attributes->size(), 4u);
  auto* ts = pkcs7::FindAttribute(*d.attributes, oid::kTimeStampToken);
  ASSERT_TRUE(ts);
  EXPECT_EQ(OctetValue(*ts), Ascii("a time-stamp token"));
  EXPECT_TRUE(Pkcs7Verify(msg, kData));
  EXPECT_FALSE(Pkcs7SignWithTimeStamp(kData, *cert_, true, "not base64!"));

  // Over a digest: no content, the digest unchanged in the message digest attribute.
  const Bytes hash = crypto::Digest(Hash(), kData);
  ExtAttribute all{true, true, true};
  Bytes sealed = Pkcs7SignHashWithAttributes(hash, "sm3", *cert_, true, token, all).value();
  Decoded s = Decode(sealed);
  EXPECT_FALSE(s.content);
  EXPECT_EQ(OctetValue(*pkcs7::FindAttribute(*s.attributes, oid::kMessageDigest)), hash);
  EXPECT_EQ(OctetValue(*pkcs7::FindAttribute(*s.attributes, oid::kTimeStampToken)),
            Ascii("a time-stamp token"));
  EXPECT_EQ(OctetValue(*pkcs7::FindAttribute(*s.attributes, oid::kSealTimeStamp)),
            Ascii("a time-stamp token"));
  Bytes sealTime = OctetValue(*pkcs7::FindAttribute(*s.attributes, oid::kSealTime));
  ASSERT_EQ(sealTime.size(), 19u);
  EXPECT_EQ(sealTime[0], common::der::kUtcTime);
  EXPECT_EQ(std::string(sealTime.end() - 5, sealTime.end()), "+0800");
  Bytes contentDigest = OctetValue(*pkcs7::FindAttribute(*s.attributes, oid::kSealContentDigest));
  common::der::Writer expected;
  expected.Sequence([&](common::der::Writer& w) {
    w.WriteOid(oid::kSm3Second);
    w.WriteOctetString(hash);
  });
  EXPECT_EQ(contentDigest, expected.Data());
  EXPECT_EQ(Pkcs7Verify(sealed, kData).value(), Bytes());

  // Names in any letter case; the time-stamp attribute only with the flag.
  for (auto [name, alg] : {std::pair{"SM3", "1.2.156.10197.1.401.1"},
                           {"sha1", "1.3.14.3.2.26"},
                           {"Sha256", "2.16.840.1.101.3.4.2.1"},
                           {"md5", "1.2.840.113549.2.5"}}) {
    Bytes m = Pkcs7SignHashWithAttributes(hash, name, *cert_, false, token,
                                          ExtAttribute{true, false, true})
                  .value();
    Decoded x = Decode(m);
    EXPECT_EQ(Types(*x.attributes).size(), 5u) << name;
    EXPECT_FALSE(pkcs7::FindAttribute(*x.attributes, oid::kTimeStampToken)) << name;
    EXPECT_TRUE(pkcs7::FindAttribute(*x.attributes, oid::kSealTimeStamp)) << name;
    const Bytes value = OctetValue(*pkcs7::FindAttribute(*x.attributes, oid::kSealContentDigest));
    common::der::Reader r(value);
    EXPECT_EQ(r.Sequence().value().ReadOid().value().ToText(), alg) << name;
  }
  EXPECT_EQ(Pkcs7SignHashWithAttributes(hash, "sha512", *cert_, false, "", all).error().What(),
            "不支持的算法：SHA512");
  // The extAttr object of a page.
  ExtAttribute fromPage;
  ASSERT_TRUE(json::Unmarshal(R"({"EnableSealTime":true,"enableSealTimeStamp":true})", fromPage));
  EXPECT_FALSE(fromPage.EnableSealContentDigest);
  EXPECT_TRUE(fromPage.EnableSealTime);
  EXPECT_TRUE(fromPage.EnableSealTimeStamp);
  // Without extra attributes only the three of every message.
  Bytes plain = Pkcs7SignHashWithAttributes(hash, "x", *cert_, false, token, std::nullopt).value();
  EXPECT_EQ(Decode(plain).attributes->size(), 3u);
}

// Over a digest the caller made: an RSA message declares the digest named (SHA-1 when none is),
// so it checks against the data; an SM2 one is SM3 whatever is named.
TEST_P(Pkcs7SignTest, HashFormDeclaresTheDigestMade) {
  struct Case {
    std::optional<crypto::Hash> named;
    crypto::Hash made;  // what the key's message must be checked with
  };
  const Case cases[] = {{std::nullopt, Hash()},
                        {crypto::Hash::SHA1, Hash()},
                        {crypto::Hash::SHA256, Sm2() ? crypto::Hash::SM3 : crypto::Hash::SHA256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named ? static_cast<int>(*c.named) : -1);
    Bytes msg = Pkcs7SignHash(crypto::Digest(c.made, kData), *cert_, {}, c.named).value();
    auto content = Pkcs7Verify(msg, kData);
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(*content, Bytes()) << "detached";
  }
  // An RSA key signs with SHA-1 or SHA-256 only.
  auto md5 = Pkcs7SignHash(crypto::Digest(crypto::Hash::MD5, kData), *cert_, {}, crypto::Hash::MD5);
  EXPECT_EQ(md5.has_value(), Sm2());
  if (!Sm2()) {
    EXPECT_EQ(md5.error(), MError(ErrUnsupportedAlg));
  }
}

TEST_P(Pkcs7SignTest, SignInfo) {
  Bytes msg = Pkcs7Sign(kData, *cert_, false).value();
  PKCS7Info info = Pkcs7GetSignInfo(msg).value();
  EXPECT_EQ(info.Content, kData);
  EXPECT_EQ(info.SignCert, cert_->B64Cert());
  EXPECT_EQ(info.TimeStamp, "");
  EXPECT_EQ(Pkcs7GetSignInfo(Pkcs7Sign(kData, *cert_, true).value()).value().Content, Bytes());
}

// Extra attributes are sorted with the others, whatever order they come in.
TEST(Pkcs7Sign, ExtraAttributesAreSorted) {
  auto cert = TestPki::Get().Cert(KeyType::SM2, 0);
  Attribute a = pkcs7::OctetStringAttribute(common::der::Oid::Literal("1.2.3.4"), Ascii("zz"));
  Attribute b = pkcs7::OctetStringAttribute(common::der::Oid::Literal("1.2.3"), Ascii("a"));
  Bytes ab = Pkcs7Sign(kData, *cert, false, {a, b}).value();
  Bytes ba = Pkcs7Sign(kData, *cert, false, {b, a}).value();
  auto order = [](const Bytes& m) { return Types(*Decode(m).attributes); };
  EXPECT_EQ(order(ab), order(ba));
  EXPECT_EQ(order(ab).front(), "1.2.3");
  EXPECT_TRUE(Pkcs7Verify(ab));
}

TEST(Pkcs7Sign, SignerErrorsAreReturned) {
  class Refusing : public SoftKeyCert {
   public:
    using SoftKeyCert::SoftKeyCert;
    Result<Bytes> Sign(ByteView, common::SignAlg) override { return Fail(MError(ErrUserCancel)); }
  };
  auto base = TestPki::Get().Cert(KeyType::RSA, 0);
  Refusing refusing(base->Key(), base->GetCertificate());
  EXPECT_EQ(Pkcs7Sign(kData, refusing, false).error(), MError(ErrUserCancel));
  EXPECT_EQ(Pkcs7SignCompat(kData, refusing, false).error(), MError(ErrUserCancel));

  CertSigner signer(*base);
  EXPECT_EQ(signer.Sign(kData, oid::kSha1).error(), MError(ErrUnsupportedAlg));
  Bytes sig = signer.Sign(kData, oid::kSha256WithRsa).value();
  EXPECT_TRUE(base->GetCertificate().VerifySign(kData, sig, 3));
}

// A key that writes r without its zero octet when its top bit is set, as some keys do: read as
// negative unless the switch enableSM2NegativeSignature is on.
TEST(Pkcs7Verify, NegativeSm2SignatureFollowsTheSwitch) {
  class NegativeR : public SoftKeyCert {
   public:
    using SoftKeyCert::SoftKeyCert;
    Result<Bytes> Sign(ByteView data, common::SignAlg alg) override {
      while (true) {
        Bytes der = SoftKeyCert::Sign(data, alg).value();
        auto sig = crypto::DecodeSm2Signature(der, false).value();
        if (sig.r.size() != 32 || !(sig.r[0] & 0x80)) continue;
        common::der::Writer w;
        w.Sequence([&](common::der::Writer& s) {
          s.WritePrimitive(common::der::Tag::Univ(common::der::kInteger), sig.r);
          s.WriteInteger(common::der::Integer::FromUnsigned(sig.s));
        });
        return w.Data();
      }
    }
  };
  auto base = TestPki::Get().Cert(KeyType::SM2, 0);
  NegativeR key(base->Key(), base->GetCertificate());
  Bytes msg = Pkcs7Sign(kData, key, false).value();
  EXPECT_EQ(Pkcs7Verify(msg).error().What(), "x509: SM2 verification failure");
  middleware::testing::FreshEnv env;
  env->enableSM2NegativeSignature = true;
  EXPECT_EQ(Pkcs7Verify(msg).value(), kData);
  env->enableSM2NegativeSignature = false;
}

TEST(Pkcs7Verify, ErrorTable) {
  auto sm2 = TestPki::Get().Cert(KeyType::SM2, 0);
  auto rsa = TestPki::Get().Cert(KeyType::RSA, 0);
  const std::string unsupported =
      "pkcs7: cannot decrypt data: only RSA, DES, DES-EDE3, AES-256-CBC and AES-128-GCM supported";
  Bytes msg = Pkcs7Sign(kData, *sm2, false).value();

  Bytes trailing = msg;
  trailing.push_back(0);
  Bytes dataInfo;
  {
    common::der::Writer w;
    w.Sequence([&](common::der::Writer& s) {
      s.WriteOid(oid::kData);
      s.Explicit(0, [&](common::der::Writer& e) { e.WriteOctetString(kData); });
    });
    dataInfo = w.Data();
  }
  Bytes envelope = Pkcs7Envelop(kData, {sm2->B64Cert()}, 0x402, false, false, nullptr).value();

  // Digest algorithm SM3 → MD5 (the same length) in both places it is named.
  Bytes md5 = msg;
  ASSERT_EQ(Replace(md5, OidBytes("1.2.156.10197.1.401"), OidBytes("1.2.840.113549.2.5")), 2);
  // The message digest attribute renamed.
  Bytes noDigest = msg;
  ASSERT_EQ(Replace(noDigest, OidBytes("1.2.840.113549.1.9.4"), OidBytes("1.2.840.113549.1.9.6")),
            1);
  // The signer names a serial number that no certificate has.
  Bytes noCert = msg;
  const Bytes& serial = sm2->GetCertificate().Parsed().serialDer;
  noCert[LastOffset(noCert, serial) + serial.size() - 1] ^= 0x01;
  // SHA-1 with SHA-256 with RSA is no pair.
  Bytes rsaMsg = Pkcs7Sign(kData, *rsa, false).value();
  ASSERT_EQ(Replace(rsaMsg, OidBytes("1.2.840.113549.1.1.5"), OidBytes("1.2.840.113549.1.1.11")),
            1);

  struct Case {
    const char* name;
    Bytes input;
    std::string error;
  } cases[] = {
      {"empty", {}, "pkcs7: input data is empty"},
      {"trailing", trailing, "der: trailing data at offset " + std::to_string(msg.size())},
      {"data", dataInfo, "pkcs7: cannot parse data: unimplemented content type"},
      {"envelope", envelope, "pkcs7: Message has no signers"},
      {"digest", md5, unsupported},
      {"attribute", noDigest, "pkcs7: attribute type not in attributes"},
      {"certificate", noCert, "pkcs7: No certificate for signer"},
      {"pair", rsaMsg, unsupported},
  };
  for (const Case& c : cases) {
    auto r = Pkcs7Verify(c.input, kData);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().What(), c.error) << c.name;
  }
  EXPECT_EQ(Pkcs7GetSignInfo(envelope).error().What(), "pkcs7: Message has no signers");
  EXPECT_EQ(Pkcs7GetSignInfo(noCert).error().What(), "pkcs7: No certificate for signer");
  EXPECT_EQ(Pkcs7GetSignInfo({}).error().What(), "pkcs7: input data is empty");
}

TEST(Pkcs7Verify, MessageDigestMismatchText) {
  auto cert = TestPki::Get().Cert(KeyType::RSA, 0);
  Bytes msg = Pkcs7Sign(Ascii("abc"), *cert, true).value();
  auto r = Pkcs7Verify(msg, Ascii("abd"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "pkcs7: Message digest mismatch\n\tExpected: A9993E364706816ABA3E25717850C26C9CD0D89D"
            "\n\tActual  : CB4CC28DF0FDBE0ECF9D9662E294B118092A5735");
}

}  // namespace
}  // namespace mw::middleware
