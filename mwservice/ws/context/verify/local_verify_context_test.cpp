#include "mwservice/ws/context/verify/local_verify_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "mwservice/common/base64.h"
#include "mwservice/common/der/reader.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/soft_crypto.h"
#include "softskf/certgen/certgen.h"
#include "testing/support/test_env.h"

namespace mw::ws::context::verify {
namespace {

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A signer with its certificate; an expired one shows that only the signature counts.
struct Signer {
  softskf::certgen::Key key;
  std::string cert;  // Base64 DER
};

Signer MakeSigner(softskf::certgen::KeyType type, int64_t notAfter = 86400) {
  auto ca = softskf::certgen::MakeCa(type, {{"CN", "Verify CA"}});
  EXPECT_TRUE(ca);
  auto key = softskf::certgen::GenerateKey(type);
  EXPECT_TRUE(key);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "signer"}};
  spec.publicPem = key->publicPem;
  spec.notBeforeSeconds = notAfter - 2 * 86400;
  spec.notAfterSeconds = notAfter;
  auto cert = softskf::certgen::Issue(*ca, spec);
  EXPECT_TRUE(cert);
  return {*key, B64(cert->der)};
}

class LocalVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sm2_ = new Signer(MakeSigner(softskf::certgen::KeyType::SM2, -3600));  // expired an hour ago
    rsa_ = new Signer(MakeSigner(softskf::certgen::KeyType::RSA));
  }
  static void TearDownTestSuite() {
    delete sm2_;
    delete rsa_;
  }
  static Signer* sm2_;
  static Signer* rsa_;
  LocalVerifyContext local_{"local"};
  Bytes data_ = Of("data to sign");
};
Signer* LocalVerify::sm2_ = nullptr;
Signer* LocalVerify::rsa_ = nullptr;

TEST_F(LocalVerify, SignaturesOverData) {
  auto sm2Sig = softskf::certgen::SignData(sm2_->key, data_);
  auto sha256 = softskf::certgen::SignData(rsa_->key, data_, "SHA256");
  auto sha1 = softskf::certgen::SignData(rsa_->key, data_, "SHA1");
  ASSERT_TRUE(sm2Sig && sha256 && sha1);
  struct Case {
    const Signer* s;
    std::string sig;
    int alg;
    Bytes data;
    std::string error;  // empty: passes; "*": the RSA check's own error
  };
  const Bytes other = Of("other data");
  const Case cases[] = {
      {sm2_, B64(*sm2Sig), 1, data_, ""},
      {sm2_, B64(*sm2Sig), 1, other, "签名验证失败"},
      {sm2_, B64(*sm2Sig), 3, data_, "SM2算法证书仅支持SM3_SM2"},
      {rsa_, B64(*sha256), 3, data_, ""},
      {rsa_, B64(*sha1), 2, data_, ""},
      {rsa_, B64(*sha1), 3, data_, "*"},
      {rsa_, B64(*sha256), 3, other, "*"},
      {rsa_, B64(*sm2Sig), 3, data_, "*"},
      {rsa_, B64(*sha256), 1, data_, "不支持的签名算法"},
  };
  for (const auto& c : cases) {
    auto st = local_.VerifySign(c.data, c.s->cert, c.sig, c.alg);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.alg << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st) << c.alg;
      if (c.error != "*") {
        EXPECT_EQ(st.error().message, c.error) << c.alg;
      }
    }
  }
}

TEST_F(LocalVerify, SignaturesOverHashes) {
  auto cert = middleware::ParseCertificateB64(sm2_->cert);
  ASSERT_TRUE(cert);
  auto e = cert->Sm2PreHash(data_, {});
  ASSERT_TRUE(e);
  auto sm2Sig = softskf::certgen::SignDigest(sm2_->key, *e);
  ASSERT_TRUE(sm2Sig);
  EXPECT_TRUE(local_.VerifySignHash(*e, sm2_->cert, B64(*sm2Sig), 1));
  Bytes wrong = *e;
  wrong[0] ^= 1;
  EXPECT_EQ(local_.VerifySignHash(wrong, sm2_->cert, B64(*sm2Sig), 1).error().message,
            "签名验证失败");

  auto h = middleware::Digest(3, data_);
  ASSERT_TRUE(h);
  auto rsaSig = softskf::certgen::SignDigest(rsa_->key, *h, "SHA256");
  ASSERT_TRUE(rsaSig);
  EXPECT_TRUE(local_.VerifySignHash(*h, rsa_->cert, B64(*rsaSig), 3));
  EXPECT_FALSE(local_.VerifySignHash(*h, rsa_->cert, B64(*rsaSig), 2));
}

TEST_F(LocalVerify, UnreadableInputFailsWithTheReadersText) {
  auto sig = softskf::certgen::SignData(sm2_->key, data_);
  ASSERT_TRUE(sig);
  for (auto st : {local_.VerifySign(data_, sm2_->cert, "*not base64*", 1),
                  local_.VerifySignHash(data_, sm2_->cert, "*not base64*", 1),
                  local_.VerifySign(data_, "AAAA", B64(*sig), 1),
                  local_.VerifySignHash(data_, "*", B64(*sig), 1)}) {
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().message.empty());
    EXPECT_NE(st.error().message, "签名验证失败");
  }
  // Without chains a certificate is checked by its validity period alone; a good signature
  // of an expired certificate passes VerifySign but not VerifyCertSign.
  EXPECT_TRUE(local_.VerifyCert(rsa_->cert, 1));
  EXPECT_TRUE(local_.VerifySign(data_, sm2_->cert, B64(*sig), 1));
  EXPECT_EQ(local_.VerifyCertSign(data_, sm2_->cert, B64(*sig), 1, 1).error().message,
            "证书已过期");
  auto parsed = middleware::ParseCertificateB64(sm2_->cert);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(local_.VerifyCertAtTime(sm2_->cert, parsed->Parsed().notAfter - 60));
}

// ---- Trusted chains ----

constexpr const char* kNotCA = "用户的证书不是有效CA签发的证书";

struct Pki {
  softskf::certgen::KeyType type;
  softskf::certgen::Ca rootA, rootB, rootC, b1, caFalse, noBC, noCertSign;
  std::string leafA, leafB1, leafC, leafCaFalse, leafNoBC, leafNoCertSign, expired, notYet;
};

softskf::certgen::Ca SubCa(softskf::certgen::KeyType type, const softskf::certgen::Ca& parent,
                           const char* cn, std::optional<Bytes> basicConstraints,
                           uint32_t keyUsage) {
  auto key = softskf::certgen::GenerateKey(type);
  EXPECT_TRUE(key);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", cn}};
  spec.publicPem = key->publicPem;
  spec.keyUsage = keyUsage;
  if (basicConstraints) spec.extensions.push_back({"2.5.29.19", true, *basicConstraints});
  // A key identifier, which the certificates it issues name.
  Bytes ski{0x04, 0x08};
  for (int i = 0; i < 8; ++i) ski.push_back(static_cast<uint8_t>(cn[i % std::strlen(cn)] + i));
  spec.extensions.push_back({"2.5.29.14", false, ski});
  auto cert = softskf::certgen::Issue(parent, spec);
  EXPECT_TRUE(cert);
  return {*key, *cert};
}

std::string Leaf(softskf::certgen::KeyType type, const softskf::certgen::Ca& ca,
                 int64_t notBefore = -3600, int64_t notAfter = 86400) {
  auto key = softskf::certgen::GenerateKey(type);
  EXPECT_TRUE(key);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "user"}};
  spec.publicPem = key->publicPem;
  spec.notBeforeSeconds = notBefore;
  spec.notAfterSeconds = notAfter;
  auto cert = softskf::certgen::Issue(ca, spec);
  if (!cert) {
    ADD_FAILURE() << cert.error().message;
    return "";
  }
  return B64(cert->der);
}

Pki MakePki(softskf::certgen::KeyType type) {
  const Bytes caTrue{0x30, 0x03, 0x01, 0x01, 0xFF};
  const Bytes caFalse{0x30, 0x00};
  const uint32_t signing = softskf::certgen::kKeyCertSign | softskf::certgen::kCrlSign;
  Pki p{type,
        *softskf::certgen::MakeCa(type, {{"CN", "Root A"}}),
        *softskf::certgen::MakeCa(type, {{"CN", "Root B"}}),
        *softskf::certgen::MakeCa(type, {{"CN", "Root C"}}),
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {}};
  p.b1 = SubCa(type, p.rootB, "B1", caTrue, signing);
  p.caFalse = SubCa(type, p.rootA, "CA false", caFalse, signing);
  p.noBC = SubCa(type, p.rootA, "no basic constraints", std::nullopt, signing);
  p.noCertSign =
      SubCa(type, p.rootA, "no keyCertSign", caTrue, softskf::certgen::kDigitalSignature);
  p.leafA = Leaf(type, p.rootA);
  p.leafB1 = Leaf(type, p.b1);
  p.leafC = Leaf(type, p.rootC);
  p.leafCaFalse = Leaf(type, p.caFalse);
  p.leafNoBC = Leaf(type, p.noBC);
  p.leafNoCertSign = Leaf(type, p.noCertSign);
  p.expired = Leaf(type, p.b1, -2 * 86400, -60);
  p.notYet = Leaf(type, p.b1, 3600, 86400);
  return p;
}

std::string B64(const softskf::certgen::Ca& ca) { return B64(ca.cert.der); }

std::string WritePem(const std::string& dir, const std::string& name,
                     const std::vector<std::string>& certs) {
  std::string pem;
  for (const auto& c : certs) {
    auto der = common::Base64Decode(c);
    EXPECT_TRUE(der);
    pem += softskf::certgen::Cert{Of(*der)}.Pem();
  }
  std::string path = dir + "/" + name;
  EXPECT_TRUE(softskf::certgen::WriteFile(path, pem));
  return path;
}

// openssl verify over one chain (root first): whether it accepts the certificate.
bool OpensslAccepts(const std::vector<std::string>& chain, const std::string& cert) {
  std::string dir = mw::testing::support::MakeTestDir("chain");
  std::string cmd = "openssl verify -check_ss_sig -CAfile " + WritePem(dir, "ca.pem", {chain[0]});
  if (chain.size() > 1) {
    cmd += " -untrusted " +
           WritePem(dir, "untrusted.pem", std::vector<std::string>(chain.begin() + 1, chain.end()));
  }
  cmd += " " + WritePem(dir, "leaf.pem", {cert}) + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class LocalChains : public ::testing::TestWithParam<softskf::certgen::KeyType> {};

TEST_P(LocalChains, ChainTable) {
  const Pki p = MakePki(GetParam());
  const bool rsa = GetParam() == softskf::certgen::KeyType::RSA;
  using Chains = std::vector<std::vector<std::string>>;
  const Chains two{{B64(p.rootA)}, {B64(p.rootB), B64(p.b1)}};
  struct Case {
    const char* what;
    Chains chains;
    std::string cert;
    std::string error;  // empty: accepted
    bool crossCheck;    // one chain whose verdict openssl verify must share
  };
  const Case cases[] = {
      {"second chain after the first failed", two, p.leafB1, "", false},
      {"first chain", two, p.leafA, "", false},
      {"third CA", two, p.leafC, kNotCA, false},
      {"issued by the root", {{B64(p.rootA)}}, p.leafA, "", true},
      {"through an intermediate", {{B64(p.rootB), B64(p.b1)}}, p.leafB1, "", true},
      {"root not self-signed", {{B64(p.b1)}}, p.leafB1, kNotCA, true},
      {"wrong order", {{B64(p.b1), B64(p.rootB)}}, p.leafB1, kNotCA, false},
      {"CA false", {{B64(p.rootA), B64(p.caFalse)}}, p.leafCaFalse, kNotCA, true},
      {"v3 without basic constraints", {{B64(p.rootA), B64(p.noBC)}}, p.leafNoBC, kNotCA, true},
      {"no keyCertSign", {{B64(p.rootA), B64(p.noCertSign)}}, p.leafNoCertSign, kNotCA, true},
      {"expired", {{B64(p.rootB), B64(p.b1)}}, p.expired, "证书已过期", true},
      {"not yet valid", {{B64(p.rootB), B64(p.b1)}}, p.notYet, "证书还未生效", true},
      {"empty chain: a self-signed root", {{}}, B64(p.rootC), "", false},
      {"empty chain: a user certificate", {{}}, p.leafC, kNotCA, false},
      {"no chains: validity only", {}, p.leafC, "", false},
  };
  for (const auto& c : cases) {
    LocalVerifyContext ctx("local", config::LocalConfig{c.chains});
    auto st = ctx.VerifyCert(c.cert, 1);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.what << ": " << st.error().message;
    } else {
      EXPECT_EQ(st ? "" : st.error().message, c.error) << c.what;
    }
    if (rsa && c.crossCheck) {
      EXPECT_EQ(OpensslAccepts(c.chains[0], c.cert), c.error.empty()) << c.what;
    }
  }
  // Without a section at all: validity only.
  EXPECT_TRUE(LocalVerifyContext("local").VerifyCert(p.leafC, 1));
}

INSTANTIATE_TEST_SUITE_P(Keys, LocalChains,
                         ::testing::Values(softskf::certgen::KeyType::SM2,
                                           softskf::certgen::KeyType::RSA));

// The SM2 signature step of each link agrees with openssl dgst over the cut TBS and signature.
TEST(LocalChainLinks, Sm2SignaturesAgreeWithOpenssl) {
  const Pki p = MakePki(softskf::certgen::KeyType::SM2);
  struct Link {
    std::string cert;
    const softskf::certgen::Ca* issuer;
    bool signedBy;
  };
  const Link links[] = {{p.leafB1, &p.b1, true},
                        {B64(p.b1), &p.rootB, true},
                        {B64(p.rootB), &p.rootB, true},
                        {p.leafB1, &p.rootA, false},
                        {B64(p.b1), &p.rootA, false}};
  std::string dir = mw::testing::support::MakeTestDir("links");
  for (const auto& l : links) {
    auto cert = middleware::ParseCertificateB64(l.cert);
    auto issuer = middleware::ParseCertificate(l.issuer->cert.der);
    ASSERT_TRUE(cert && issuer);
    EXPECT_EQ(CheckSignedBy(*cert, *issuer).has_value(), l.signedBy);

    common::der::Reader in(cert->Raw());
    auto seq = in.Sequence();
    ASSERT_TRUE(seq);
    auto tbs = seq->Next();
    auto alg = seq->Next();
    auto sig = seq->ReadBitString();
    ASSERT_TRUE(tbs && alg && sig);
    ASSERT_TRUE(softskf::certgen::WriteFile(dir + "/tbs", tbs->raw));
    ASSERT_TRUE(softskf::certgen::WriteFile(dir + "/sig", sig->bytes));
    ASSERT_TRUE(softskf::certgen::WriteFile(dir + "/issuer.pub", l.issuer->key.publicPem));
    std::string cmd = "openssl dgst -sm3 -verify " + dir + "/issuer.pub -sigopt " +
                      "distid:1234567812345678 -signature " + dir + "/sig " + dir +
                      "/tbs >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()) == 0, l.signedBy);
  }
}

}  // namespace
}  // namespace mw::ws::context::verify
