#include "mwservice/ws/context/verify/local_verify_context.h"

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/soft_crypto.h"
#include "testing/certgen/certgen.h"

namespace mw::context {
namespace {

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A signer with its certificate; an expired one shows that only the signature counts.
struct Signer {
  certgen::Key key;
  std::string cert;  // Base64 DER
};

Signer MakeSigner(certgen::KeyType type, int64_t notAfter = 86400) {
  auto ca = certgen::MakeCa(type, {{"CN", "Verify CA"}});
  EXPECT_TRUE(ca);
  auto key = certgen::GenerateKey(type);
  EXPECT_TRUE(key);
  certgen::CertSpec spec;
  spec.subject = {{"CN", "signer"}};
  spec.publicPem = key->publicPem;
  spec.notBeforeSeconds = notAfter - 2 * 86400;
  spec.notAfterSeconds = notAfter;
  auto cert = certgen::Issue(*ca, spec);
  EXPECT_TRUE(cert);
  return {*key, B64(cert->der)};
}

class LocalVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sm2_ = new Signer(MakeSigner(certgen::KeyType::SM2, -3600));  // expired an hour ago
    rsa_ = new Signer(MakeSigner(certgen::KeyType::RSA));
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
  auto sm2Sig = certgen::SignData(sm2_->key, data_);
  auto sha256 = certgen::SignData(rsa_->key, data_, "SHA256");
  auto sha1 = certgen::SignData(rsa_->key, data_, "SHA1");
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
  auto sm2Sig = certgen::SignDigest(sm2_->key, *e);
  ASSERT_TRUE(sm2Sig);
  EXPECT_TRUE(local_.VerifySignHash(*e, sm2_->cert, B64(*sm2Sig), 1));
  Bytes wrong = *e;
  wrong[0] ^= 1;
  EXPECT_EQ(local_.VerifySignHash(wrong, sm2_->cert, B64(*sm2Sig), 1).error().message,
            "签名验证失败");

  auto h = middleware::Digest(3, data_);
  ASSERT_TRUE(h);
  auto rsaSig = certgen::SignDigest(rsa_->key, *h, "SHA256");
  ASSERT_TRUE(rsaSig);
  EXPECT_TRUE(local_.VerifySignHash(*h, rsa_->cert, B64(*rsaSig), 3));
  EXPECT_FALSE(local_.VerifySignHash(*h, rsa_->cert, B64(*rsaSig), 2));
}

TEST_F(LocalVerify, UnreadableInputFailsWithTheReadersText) {
  auto sig = certgen::SignData(sm2_->key, data_);
  ASSERT_TRUE(sig);
  for (auto st : {local_.VerifySign(data_, sm2_->cert, "*not base64*", 1),
                  local_.VerifySignHash(data_, sm2_->cert, "*not base64*", 1),
                  local_.VerifySign(data_, "AAAA", B64(*sig), 1),
                  local_.VerifySignHash(data_, "*", B64(*sig), 1)}) {
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().message.empty());
    EXPECT_NE(st.error().message, "签名验证失败");
  }
  // Certificate checks are not this context's: they never pass unexamined.
  EXPECT_FALSE(local_.VerifyCert(rsa_->cert, 1));
  EXPECT_FALSE(local_.VerifyCertSign(data_, sm2_->cert, B64(*sig), 1, 1));
}

}  // namespace
}  // namespace mw::context
