#include "mwservice/middleware/certificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/env_test_support.h"

#include <sstream>

#include "softskf/certgen/certgen.h"

namespace mw::middleware {
namespace {

using ::testing::ElementsAre;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

constexpr char kWsid[] = "1.2.156.112586.1.4";
constexpr char kDolv[] = "1.2.156.112562.2.1.1.23";
constexpr char kPrivate1[] = "1.2.156.112586.1.1";

struct Made {
  softskf::certgen::Key key;
  Certificate cert;
};

// One CA of each kind and the certificates the tests read, made once for the whole suite.
class CertificateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sm2Ca_ = new softskf::certgen::Ca(
        *softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Test CA"}}));
    rsaCa_ = new softskf::certgen::Ca(
        *softskf::certgen::MakeCa(softskf::certgen::KeyType::RSA, {{"CN", "RSA CA"}}));
  }
  static void TearDownTestSuite() {
    delete sm2Ca_;
    delete rsaCa_;
  }

  static Made Make(softskf::certgen::KeyType type, softskf::certgen::CertSpec spec) {
    auto key = softskf::certgen::GenerateKey(type);
    EXPECT_TRUE(key);
    spec.publicPem = key->publicPem;
    if (spec.subject.empty()) spec.subject = {{"CN", "someone"}};
    auto der =
        softskf::certgen::Issue(type == softskf::certgen::KeyType::SM2 ? *sm2Ca_ : *rsaCa_, spec);
    EXPECT_TRUE(der) << der.error();
    auto cert = ParseCertificate(der->der);
    EXPECT_TRUE(cert) << cert.error();
    return Made{*key, *cert};
  }

  static Made Usage(softskf::certgen::KeyType type, std::optional<uint32_t> usage) {
    softskf::certgen::CertSpec spec;
    spec.keyUsage = usage;
    return Make(type, spec);
  }

  // Subject with repeated and private attributes, key usage and the named extensions.
  static Made Rich() {
    softskf::certgen::CertSpec spec;
    spec.subject = {{"C", "CN"},
                    {"O", "Org"},
                    {"OU", "first unit"},
                    {"OU", "second unit"},
                    {"CN", "first cn"},
                    {"CN", "张三"},
                    {kPrivate1, "ID-0001"},
                    {kPrivate1, "ID-0002"},
                    {"emailAddress", "a@b.example"},
                    {"SN", "Zhang"},
                    {"ST", "Beijing"}};
    spec.keyUsage = softskf::certgen::kDigitalSignature | softskf::certgen::kContentCommitment;
    spec.serialHex = "0A1B2C";
    Bytes dolv = {0x0C, 19};
    for (char c : std::string("dolv-subject-000001")) dolv.push_back(static_cast<uint8_t>(c));
    spec.extensions = {{kWsid, false, B("WS-1")}, {kDolv, false, dolv}};
    return Make(softskf::certgen::KeyType::SM2, spec);
  }

  static softskf::certgen::Ca* sm2Ca_;
  static softskf::certgen::Ca* rsaCa_;
};
softskf::certgen::Ca* CertificateTest::sm2Ca_ = nullptr;
softskf::certgen::Ca* CertificateTest::rsaCa_ = nullptr;

TEST_F(CertificateTest, NameItemsByNumberNameAndOid) {
  Made m = Rich();
  const Certificate& c = m.cert;
  struct Case {
    int item;
    std::optional<std::string> want;
  } cases[] = {
      {0, "张三"},  // the last of two common names
      {1, "CN"},         {2, "Org"},         {3, "first unit"},  {4, "Beijing"},
      {5, std::nullopt}, {6, "a@b.example"}, {7, std::nullopt},  {10, "Zhang"},
      {16, "ID-0001"},   {17, std::nullopt}, {20, std::nullopt}, {-1, std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(c.GetSubjectItem(k.item), k.want) << k.item;

  EXPECT_THAT(*c.GetSubjectItemEx(3), ElementsAre("first unit", "second unit"));
  EXPECT_THAT(*c.GetSubjectItemEx(0), ElementsAre("张三"));
  EXPECT_THAT(*c.GetSubjectItemEx(16), ElementsAre("ID-0001", "ID-0002"));
  EXPECT_FALSE(c.GetSubjectItemEx(5));
  EXPECT_THAT(*c.GetSubjectItemByOid("2.5.4.3"), ElementsAre("first cn", "张三"));
  EXPECT_FALSE(c.GetSubjectItemByOid("2.5.4.03"));
  EXPECT_EQ(c.GetIssuerItem(0), "Test CA");
  EXPECT_FALSE(c.GetIssuerItem(3));
  EXPECT_THAT(*c.GetIssuerItemByOid("2.5.4.3"), ElementsAre("Test CA"));

  struct Named {
    std::string name;
    std::optional<std::string> want;
  } names[] = {
      {"ou", "first unit"},
      {"OU", "first unit"},
      {"Cn", "张三"},
      {"sn", "Zhang"},  // surname, not the serial number
      {"oid.1.2.156.112586.1.1", "ID-0001"},
      {"OID.1.2.156.112586.1.1", std::nullopt},
      {"oid.1.2.156.112586.1.9", std::nullopt},
      {"nosuch", std::nullopt},
  };
  for (const auto& n : names) EXPECT_EQ(c.GetSubjectItemByName(n.name), n.want) << n.name;

  // Without a common name, item 0 is still found, empty.
  softskf::certgen::CertSpec spec;
  spec.subject = {{"O", "Org"}, {"OU", "u"}};
  Made noCn = Make(softskf::certgen::KeyType::SM2, spec);
  EXPECT_EQ(noCn.cert.GetSubjectItem(0), "");
  EXPECT_THAT(*noCn.cert.GetSubjectItemEx(0), ElementsAre(""));
  EXPECT_EQ(noCn.cert.GetCertId("subject:cn"), "");
}

TEST_F(CertificateTest, ExtensionsByOidAndName) {
  Made m = Rich();
  const Certificate& c = m.cert;
  auto ku = c.GetExtension("2.5.29.15");
  ASSERT_TRUE(ku);
  EXPECT_TRUE(ku->critical);
  EXPECT_EQ(ku->value, (Bytes{0x03, 0x02, 0x06, 0xC0}));  // digitalSignature, nonRepudiation
  auto missing = c.GetExtension("2.5.29.015");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "证书扩展项2.5.29.015不存在");

  struct Case {
    std::string name;
    Result<std::string> want;
  } cases[] = {
      {"wsid", "WS-1"},
      {"WsId", "WS-1"},
      {"oid.1.2.156.112586.1.4", "WS-1"},
      {"dolv_subject_id", "dolv-subject-000001"},
      {"DOLV_SUBJECT_ID_ZWB_JGPT",
       "#0415"
       "0c13"
       "646f6c762d7375626a6563742d303030303031"},
      {"OID.1.2.156.112586.1.4", Fail("不支持的扩展项名称")},
      {"other", Fail("不支持的扩展项名称")},
      {"oid.1.2.3", Fail("证书扩展项1.2.3不存在")},
  };
  for (const auto& k : cases) EXPECT_EQ(c.GetExtensionByName(k.name), k.want) << k.name;

  Made plain = Usage(softskf::certgen::KeyType::SM2, softskf::certgen::kDigitalSignature);
  EXPECT_EQ(plain.cert.GetWsid(), Fail("证书扩展项1.2.156.112586.1.4不存在"));
  EXPECT_EQ(plain.cert.GetDolvSujectIdZWBJGPT(), Fail("证书扩展项1.2.156.112562.2.1.1.23不存在"));

  // A value too short to hold the string header is refused rather than read past its end.
  softskf::certgen::CertSpec spec;
  spec.extensions = {{kDolv, false, {0x0C}}};
  EXPECT_FALSE(Make(softskf::certgen::KeyType::SM2, spec).cert.GetDolvSujectId());
}

TEST_F(CertificateTest, CertIdPolicies) {
  Made rich = Rich();
  softskf::certgen::CertSpec spec;
  spec.serialHex = "00FF";
  Made plain = Make(softskf::certgen::KeyType::SM2, spec);
  Made rsa = Make(softskf::certgen::KeyType::RSA, spec);
  struct Case {
    const Certificate* cert;
    std::string policy;
    Result<std::string> want;
  } cases[] = {
      {&rich.cert, "subject:oid.1.2.156.112586.1.1;sn16", "ID-0001"},
      {&plain.cert, "subject:oid.1.2.156.112586.1.1;sn16", "FF"},
      {&rich.cert, "sn16", "A1B2C"},
      {&rich.cert, "sn", "662316"},
      {&plain.cert, "ext:wsid;sn", "255"},
      {&rich.cert, "ext:wsid;sn", "WS-1"},
      {&rich.cert, "subject:CN", "张三"},
      {&rich.cert, "subject:nosuch;ext:nosuch;sn", "662316"},
      {&rich.cert, "foo;bar:baz;subject;sn:x;SN", Fail("获取证书唯一项失败")},
      {&rich.cert, "", Fail("获取证书唯一项失败")},
  };
  for (const auto& k : cases) EXPECT_EQ(k.cert->GetCertId(k.policy), k.want) << k.policy;

  CertIdPolicies byIssuer{{"Test CA", "sn"}, {"*", "sn16"}};
  EXPECT_EQ(plain.cert.GetCertIdMultiCA(byIssuer), "255");
  EXPECT_EQ(rsa.cert.GetCertIdMultiCA(byIssuer), "FF");
  EXPECT_EQ(rsa.cert.GetCertIdMultiCA({{"*", "sn"}}), "255");
  EXPECT_EQ(plain.cert.GetCertIdMultiCA({{"test ca", "sn"}}), Fail("未找到证书唯一项策略"));
  EXPECT_EQ(plain.cert.GetCertIdMultiCA({}), Fail("未找到证书唯一项策略"));
}

TEST_F(CertificateTest, KindsFromKeyUsage) {
  using softskf::certgen::KeyType;
  struct Case {
    KeyType type;
    std::optional<uint32_t> usage;
    bool sign, crypt;
  } cases[] = {
      {KeyType::SM2, softskf::certgen::kDigitalSignature, true, false},
      {KeyType::SM2, softskf::certgen::kContentCommitment, true, false},
      {KeyType::SM2, softskf::certgen::kKeyEncipherment, false, true},
      {KeyType::SM2, softskf::certgen::kDataEncipherment, false, true},
      {KeyType::SM2, softskf::certgen::kKeyAgreement, false, true},
      {KeyType::SM2, softskf::certgen::kDigitalSignature | softskf::certgen::kKeyEncipherment, true,
       true},
      {KeyType::SM2, softskf::certgen::kKeyCertSign, false, false},
      {KeyType::SM2, std::nullopt, false, false},  // no extension: no usage at all
      {KeyType::RSA, softskf::certgen::kDigitalSignature, true, false},
      {KeyType::RSA, std::nullopt, false, false},
  };
  for (const auto& k : cases) {
    Made m = Usage(k.type, k.usage);
    SCOPED_TRACE(k.usage ? *k.usage : 999);
    EXPECT_EQ(m.cert.IsSM2(), k.type == KeyType::SM2);
    EXPECT_EQ(m.cert.IsSignCert(), k.sign);
    EXPECT_EQ(m.cert.IsCryptCert(), k.crypt);
    EXPECT_EQ(m.cert.GetDefaultHashAlg(), k.type == KeyType::SM2 ? 1 : 3);
  }
}

TEST_F(CertificateTest, ParseFailuresAndBase64) {
  Made m = Usage(softskf::certgen::KeyType::SM2, std::nullopt);
  auto again = ParseCertificateB64(m.cert.GetCertB64());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Raw(), m.cert.Raw());
  auto bad = ParseCertificate(B("not a certificate"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("x509: ", 0), 0u) << bad.error();
  EXPECT_EQ(ParseCertificateB64("MII*"), Fail("illegal base64 data at input byte 3"));
}

TEST_F(CertificateTest, PublicKeys) {
  Made sm2 = Usage(softskf::certgen::KeyType::SM2, softskf::certgen::kKeyEncipherment);
  Made rsa = Usage(softskf::certgen::KeyType::RSA, softskf::certgen::kKeyEncipherment);
  EXPECT_EQ(rsa.cert.GetSM2PublicKey(), Fail("获取SM2公钥失败"));
  EXPECT_EQ(rsa.cert.GetEccPublicKey(), Fail("获取SM2公钥失败"));
  EXPECT_EQ(sm2.cert.GetRsaPublicKey(), Fail("获取RSA公钥失败"));
  ASSERT_TRUE(rsa.cert.GetRsaPublicKey());
  EXPECT_EQ(crypto::RsaBits(*rsa.cert.GetRsaPublicKey()), 2048u);
  EXPECT_TRUE(std::holds_alternative<crypto::Sm2Point>(*sm2.cert.GetPublicKey()));
  EXPECT_TRUE(std::holds_alternative<crypto::RsaPublicKey>(*rsa.cert.GetPublicKey()));

  // A key whose X is below 2^248 still reports the curve's 256 bits. The SPKI of an SM2 key ends
  // with X and Y, which finds such a key without issuing a certificate for every try.
  for (int i = 0; i < 4000; ++i) {
    auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
    ASSERT_TRUE(key);
    std::string body;
    std::istringstream lines(key->publicPem);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("-----")) body += line;
    }
    auto spki = common::Base64Decode(body);
    ASSERT_TRUE(spki);
    if ((*spki)[spki->size() - 64] != 0) continue;
    softskf::certgen::CertSpec spec;
    spec.subject = {{"CN", "short x"}};
    spec.publicPem = key->publicPem;
    auto cert = ParseCertificate(softskf::certgen::Issue(*sm2Ca_, spec)->der);
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->GetSM2PublicKey()->x[0], 0);
    auto ecc = cert->GetEccPublicKey();
    ASSERT_TRUE(ecc);
    EXPECT_EQ(ecc->BitLen, 256u);
    EXPECT_LE(ecc->XCoordinate.size(), 31u);
    return;
  }
  ADD_FAILURE() << "no key with a short X in 4000 tries";
}

// The GM/T 0009 DER from the other two layouts, for OpenSSL to open.
Bytes DerFromLayout(const Bytes& b, std::string_view format) {
  crypto::Sm2Cipher c;
  size_t at = format == "gm" ? 1 : 32;
  c.x.assign(b.begin() + at, b.begin() + at + 32);
  at += format == "gm" ? 32 : 64;
  c.y.assign(b.begin() + at, b.begin() + at + 32);
  at += 32;
  c.hash.assign(b.begin() + at, b.begin() + at + 32);
  at += 32;
  if (format == "skf") {
    uint32_t n = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
    EXPECT_EQ(n, b.size() - 164);
    at += 4;
  }
  c.cipher.assign(b.begin() + at, b.end());
  return crypto::EncodeSm2Cipher(c);
}

TEST_F(CertificateTest, EncryptWithFormatOpensWithThePrivateKey) {
  Made sm2 = Usage(softskf::certgen::KeyType::SM2, softskf::certgen::kKeyEncipherment);
  Bytes plain = B("session key bytes");
  for (std::string format : {"asn1", "gm", "skf"}) {
    auto c = sm2.cert.EncryptWithFormat(plain, format);
    ASSERT_TRUE(c) << format << ": " << c.error();
    Bytes der = format == "asn1" ? *c : DerFromLayout(*c, format);
    EXPECT_EQ(softskf::certgen::Decrypt(sm2.key, der), plain) << format;
  }
  EXPECT_EQ(sm2.cert.EncryptWithFormat(plain, "ASN1"), Fail("不支持的格式:ASN1"));
  EXPECT_EQ(sm2.cert.EncryptWithFormat(plain, ""), Fail("不支持的格式:"));
  EXPECT_EQ(softskf::certgen::Decrypt(sm2.key, *sm2.cert.Encrypt(plain)), plain);

  // RSA ignores the format.
  Made rsa = Usage(softskf::certgen::KeyType::RSA, softskf::certgen::kKeyEncipherment);
  for (std::string format : {"asn1", "skf", "whatever"}) {
    auto c = rsa.cert.EncryptWithFormat(plain, format);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->size(), 256u);
    EXPECT_EQ(softskf::certgen::Decrypt(rsa.key, *c), plain);
  }
}

TEST_F(CertificateTest, VerifySm2) {
  Made m = Usage(softskf::certgen::KeyType::SM2, softskf::certgen::kDigitalSignature);
  Bytes data = B("to be signed");
  auto sig = softskf::certgen::SignData(m.key, data);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(m.cert.VerifySign(data, *sig, 1));
  EXPECT_TRUE(m.cert.VerifySignString(
      data, common::Base64Encode(std::string(sig->begin(), sig->end())), 1));
  EXPECT_EQ(m.cert.VerifySignString(data, "%%", 1), Fail("illegal base64 data at input byte 0"));
  EXPECT_EQ(m.cert.VerifySign(B("other data"), *sig, 1), Fail("签名验证失败"));
  EXPECT_EQ(m.cert.VerifySign(data, B("junk"), 1), Fail("签名验证失败"));
  EXPECT_EQ(m.cert.VerifySign(data, *sig, 3), Fail("SM2算法证书仅支持SM3_SM2"));
  EXPECT_EQ(m.cert.VerifySignHash(data, *sig, 2), Fail("SM2算法证书仅支持SM3_SM2"));

  auto e = m.cert.Sm2PreHash(data, {});
  ASSERT_TRUE(e);
  auto hashSig = softskf::certgen::SignDigest(m.key, *e);
  ASSERT_TRUE(hashSig);
  EXPECT_TRUE(m.cert.VerifySignHash(*e, *hashSig, 1));
  EXPECT_TRUE(m.cert.VerifySign(data, *hashSig, 1));
  EXPECT_EQ(m.cert.VerifySignHash(data, *hashSig, 1), Fail("签名验证失败"));
}

TEST_F(CertificateTest, VerifySm2NegativeR) {
  Made m = Usage(softskf::certgen::KeyType::SM2, softskf::certgen::kDigitalSignature);
  Bytes data = B("negative");
  // Find a signature whose r has its top bit set (about half of them), then drop the sign byte
  // as some signers do, which makes r read as a negative integer.
  Bytes negative;
  for (int i = 0; i < 200 && negative.empty(); ++i) {
    Bytes sig = *softskf::certgen::SignData(m.key, data);
    auto rs = crypto::DecodeSm2Signature(sig, false);
    ASSERT_TRUE(rs);
    if (rs->r.size() != 32 || !(rs->r[0] & 0x80)) continue;
    Bytes body = {0x02, 32};
    body.insert(body.end(), rs->r.begin(), rs->r.end());
    Bytes s = crypto::EncodeSm2Signature({}, rs->s);  // SEQUENCE { INTEGER 0, INTEGER s }
    body.insert(body.end(), s.begin() + 5, s.end());
    negative = {0x30, static_cast<uint8_t>(body.size())};
    negative.insert(negative.end(), body.begin(), body.end());
  }
  ASSERT_FALSE(negative.empty());
  EXPECT_EQ(m.cert.VerifySign(data, negative, 1), Fail("签名验证失败"));
  middleware::testing::FreshEnv env;
  env->enableSM2NegativeSignature = true;
  EXPECT_TRUE(m.cert.VerifySign(data, negative, 1));
  EXPECT_TRUE(m.cert.VerifySignHash(*m.cert.Sm2PreHash(data, {}), negative, 1));
  env->enableSM2NegativeSignature = false;
  EXPECT_FALSE(m.cert.VerifySign(data, negative, 1));
}

TEST_F(CertificateTest, VerifyRsa) {
  Made m = Usage(softskf::certgen::KeyType::RSA, softskf::certgen::kDigitalSignature);
  Bytes data = B("rsa data");
  struct Case {
    int alg;
    std::string hash;
    crypto::Hash h;
  } cases[] = {{2, "SHA1", crypto::Hash::SHA1}, {3, "SHA256", crypto::Hash::SHA256}};
  for (const auto& k : cases) {
    auto sig = softskf::certgen::SignData(m.key, data, k.hash);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(m.cert.VerifySign(data, *sig, k.alg)) << k.hash;
    EXPECT_EQ(m.cert.VerifySign(data, *sig, 5 - k.alg), Fail("签名验证失败"));
    EXPECT_EQ(m.cert.VerifySign(B("x"), *sig, k.alg), Fail("签名验证失败"));
    EXPECT_TRUE(m.cert.VerifySignHash(crypto::Digest(k.h, data), *sig, k.alg));
  }
  auto sig = softskf::certgen::SignData(m.key, data, "SHA256");
  EXPECT_EQ(m.cert.VerifySign(data, *sig, 1), Fail("不支持的签名算法"));
  EXPECT_EQ(m.cert.VerifySignHash(data, *sig, 4), Fail("不支持的签名算法"));
  EXPECT_EQ(m.cert.Sm2PreHash(data, {}), Fail("获取SM2公钥失败"));
}

TEST_F(CertificateTest, Sm2PreHashIds) {
  Made m = Usage(softskf::certgen::KeyType::SM2, softskf::certgen::kDigitalSignature);
  Bytes data = B("pre-hash");
  auto withDefault = m.cert.Sm2PreHash(data, {});
  ASSERT_TRUE(withDefault);
  EXPECT_EQ(withDefault->size(), 32u);
  EXPECT_EQ(m.cert.Sm2PreHash(data, B("1234567812345678")), withDefault);
  // OpenSSL's signature with a given id holds for our pre-hash with that id only.
  auto sig = softskf::certgen::SignData(m.key, data, "", "ALICE123@YAHOO.COM");
  ASSERT_TRUE(sig);
  auto withId = m.cert.Sm2PreHash(data, B("ALICE123@YAHOO.COM"));
  ASSERT_TRUE(withId);
  EXPECT_TRUE(m.cert.VerifySignHash(*withId, *sig, 1));
  EXPECT_FALSE(m.cert.VerifySignHash(*withDefault, *sig, 1));
  EXPECT_EQ(m.cert.Sm2PreHash(data, Bytes(8192, 'a')), Fail("SM2: uid too large"));
}

TEST_F(CertificateTest, Sm2PreHashStream) {
  Made m = Usage(softskf::certgen::KeyType::SM2, softskf::certgen::kDigitalSignature);
  std::string text(10000, 'q');
  std::istringstream in(text);
  std::vector<int64_t> reports;
  auto record = [&](int64_t n) -> Status {
    reports.push_back(n);
    return {};
  };
  auto e = m.cert.Sm2PreHashStream(in, {}, record);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, *m.cert.Sm2PreHash(B(text), {}));
  EXPECT_THAT(reports, ElementsAre(4096, 8192, 10000));

  // An empty reader gives SM3(Z) and no report.
  reports.clear();
  std::istringstream empty;
  auto z = crypto::Sm2Z(*m.cert.GetSM2PublicKey(), {});
  EXPECT_EQ(m.cert.Sm2PreHashStream(empty, {}, record), crypto::Digest(crypto::Hash::SM3, *z));
  EXPECT_TRUE(reports.empty());

  // A report's error ends the work with that error.
  reports.clear();
  std::istringstream again(text);
  auto stopAtSecond = [&](int64_t n) -> Status {
    reports.push_back(n);
    if (reports.size() == 2) return Fail("cancelled");
    return {};
  };
  EXPECT_EQ(m.cert.Sm2PreHashStream(again, {}, stopAtSecond), Fail("cancelled"));
  EXPECT_THAT(reports, ElementsAre(4096, 8192));

  // A reader that fails is an error, not a short input.
  struct Failing : std::streambuf {
    int_type underflow() override { throw std::runtime_error("device gone"); }
  } failing;
  std::istream broken(&failing);
  EXPECT_EQ(m.cert.Sm2PreHashStream(broken, {}, nullptr), Fail("读取数据失败"));

  std::istringstream none(text);
  EXPECT_EQ(m.cert.Sm2PreHashStream(none, Bytes(8192, 'a'), nullptr), Fail("SM2: uid too large"));
}

}  // namespace
}  // namespace mw::middleware
