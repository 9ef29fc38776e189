#include "mwservice/crypto/crypto.h"

#include <ctime>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "mwservice/crypto/ossl.h"
#include "mwservice/crypto/sm2_curve.h"
#include "softskf/certgen/certgen.h"

namespace mw::crypto {
namespace {

Bytes Hex(std::string_view h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::array<uint8_t, 32> Field(std::string_view h) {
  Bytes b = Hex(h);
  std::array<uint8_t, 32> out{};
  std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(32 - b.size()));
  return out;
}

ossl::PKey Private(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  ossl::PKey k(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return k;
}

Sm2Point PointOf(EVP_PKEY* k) {
  uint8_t buf[65];
  size_t n = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &n), 1);
  Sm2Point p;
  std::copy(buf + 1, buf + 33, p.x.begin());
  std::copy(buf + 33, buf + 65, p.y.begin());
  return p;
}

// OpenSSL's own SM2 signature over data with the given id (Z computed inside OpenSSL).
Bytes OpensslSm2Sign(EVP_PKEY* k, std::string_view id, ByteView data) {
  ossl::MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  EXPECT_EQ(EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, k, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()), 1);
  size_t n = 0;
  EXPECT_EQ(EVP_DigestSign(md.get(), nullptr, &n, data.data(), data.size()), 1);
  Bytes sig(n);
  EXPECT_EQ(EVP_DigestSign(md.get(), sig.data(), &n, data.data(), data.size()), 1);
  sig.resize(n);
  return sig;
}

Bytes OpensslDecrypt(EVP_PKEY* k, ByteView cipher, bool rsa) {
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr));
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  if (rsa) EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  size_t n = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, cipher.data(), cipher.size()) != 1) return {};
  Bytes out(n);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, cipher.data(), cipher.size()) != 1) return {};
  out.resize(n);
  return out;
}

TEST(Digest, PublishedVectors) {
  struct Case {
    Hash h;
    std::string in;
    std::string want;
  } cases[] = {
      {Hash::SM3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {Hash::SM3,
       std::string(16 * 4, 'x')
           .replace(0, 64,
                    [] {
                      std::string s;
                      for (int i = 0; i < 16; ++i) s += "abcd";
                      return s;
                    }()),
       "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
      {Hash::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Hash::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Hash::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Digest(c.h, AsBytes(c.in)), Hex(c.want)) << c.in;
    EXPECT_EQ(DigestSize(c.h), c.want.size() / 2);
  }
}

TEST(Digest, DigesterKeepsRunningAfterADigest) {
  Digester d(Hash::SM3);
  d.Update(AsBytes("ab"));
  d.Update(AsBytes("c"));
  EXPECT_EQ(d.Digest(), Digest(Hash::SM3, AsBytes("abc")));
  d.Update(AsBytes("def"));
  EXPECT_EQ(d.Digest(), Digest(Hash::SM3, AsBytes("abcdef")));
}

// RFC 2202 (SHA-1, MD5) and RFC 4231 (SHA-256) examples.
TEST(Hmac, PublishedVectors) {
  struct Case {
    Hash h;
    std::string key, data, want;
  } cases[] = {
      {Hash::SHA1, "Jefe", "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Hash::MD5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {Hash::SHA256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the hash block is hashed first.
      {Hash::SHA256, std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Hash::SHA256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hmac(c.h, AsBytes(c.key), AsBytes(c.data)), Hex(c.want)) << c.data;
    HmacState st(c.h, AsBytes(c.key));
    std::string_view d = c.data;
    st.Update(AsBytes(d.substr(0, d.size() / 2)));
    st.Update(AsBytes(d.substr(d.size() / 2)));
    EXPECT_EQ(st.Final(), Hex(c.want)) << "in pieces: " << c.data;
  }
}

// One published block for each cipher: GB/T 32907 (SM4), FIPS 197 (AES-128), the classic DES
// example and SP 800-67 (triple DES, three keys).
TEST(BlockCipher, PublishedBlocksBothWays) {
  struct Case {
    BlockAlg alg;
    std::string key, plain, cipher;
  } cases[] = {
      {BlockAlg::SM4, "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
       "681edf34d206965e86b3e94f536e4246"},
      {BlockAlg::AES, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {BlockAlg::DES, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {BlockAlg::TDES, "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663",
       "a826fd8ce53b855f"},
  };
  for (const auto& c : cases) {
    auto enc = BlockCipher::Create(c.alg, BlockMode::ECB, true, Hex(c.key), {});
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_EQ(*enc->Update(Hex(c.plain)), Hex(c.cipher)) << c.key;
    auto dec = BlockCipher::Create(c.alg, BlockMode::ECB, false, Hex(c.key), {});
    EXPECT_EQ(*dec->Update(Hex(c.cipher)), Hex(c.plain)) << c.key;
  }
}

TEST(BlockCipher, CbcChainRunsAcrossUpdatesAndKeysAreChecked) {
  Bytes key(16, 0x11), iv(16, 0x22), data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  auto whole = BlockCipher::Create(BlockAlg::SM4, BlockMode::CBC, true, key, iv);
  Bytes once = *whole->Update(data);
  auto pieces = BlockCipher::Create(BlockAlg::SM4, BlockMode::CBC, true, key, iv);
  Bytes joined = *pieces->Update(ByteView(data).first(16));
  Bytes rest = *pieces->Update(ByteView(data).subspan(16));
  joined.insert(joined.end(), rest.begin(), rest.end());
  EXPECT_EQ(joined, once);
  // CBC: the first block is E(P1 xor IV), the second E(P2 xor C1).
  auto ecb = BlockCipher::Create(BlockAlg::SM4, BlockMode::ECB, true, key, {});
  Bytes x(16);
  for (int i = 0; i < 16; ++i) x[i] = data[i] ^ iv[i];
  EXPECT_EQ(*ecb->Update(x), Bytes(once.begin(), once.begin() + 16));

  EXPECT_FALSE(pieces->Update(Bytes(15)));
  EXPECT_FALSE(BlockCipher::Create(BlockAlg::SM4, BlockMode::CBC, true, key, Bytes(8)));
  for (auto [alg, n] : {std::pair{BlockAlg::SM4, 24},
                        {BlockAlg::AES, 20},
                        {BlockAlg::DES, 16},
                        {BlockAlg::TDES, 16}}) {
    EXPECT_FALSE(CheckBlockKey(alg, Bytes(static_cast<size_t>(n))));
  }
  for (int n : {16, 24, 32})
    EXPECT_TRUE(CheckBlockKey(BlockAlg::AES, Bytes(static_cast<size_t>(n))));
}

TEST(Sm2, CurveParametersAreTheRecommendedCurve) {
  const CurveParams& c = Sm2CurveParams();
  EXPECT_EQ(c.a, Field("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"));
  EXPECT_EQ(c.b, Field("28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"));
  EXPECT_EQ(c.gx, Field("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"));
  EXPECT_EQ(c.gy, Field("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"));
}

// The signature example of GM/T 0003 part 2 (annex A), on its 256-bit test curve.
TEST(Sm2, PublishedSignatureExampleZAndDigest) {
  CurveParams curve;
  curve.a = Field("787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498");
  curve.b = Field("63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A");
  curve.gx = Field("421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D");
  curve.gy = Field("0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2");
  Sm2Point pub;
  pub.x = Field("0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A");
  pub.y = Field("7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857");
  auto z = ZOnCurve(curve, pub, AsBytes("ALICE123@YAHOO.COM"));
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, Field("F4A38489E32B45B6F876E3AC2168CA392362DC8F23459C1D1146FC3DBFB7BC9A"));
  Digester d(Hash::SM3);
  d.Update(*z);
  d.Update(AsBytes("message digest"));
  EXPECT_EQ(d.Digest(), Hex("B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76"));
}

class Sm2Key : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
    ASSERT_TRUE(k);
    key_ = Private(k->privatePem);
    ASSERT_TRUE(key_);
    pub_ = PointOf(key_.get());
  }
  ossl::PKey key_;
  Sm2Point pub_;
};

TEST_F(Sm2Key, PreHashMatchesOpensslWithDefaultAndGivenId) {
  Bytes data = Hex("0102030405");
  struct Case {
    std::string opensslId;
    std::string ourId;
  } cases[] = {{"1234567812345678", ""},
               {"1234567812345678", "1234567812345678"},
               {"ALICE123@YAHOO.COM", "ALICE123@YAHOO.COM"}};
  for (const auto& c : cases) {
    Bytes sig = OpensslSm2Sign(key_.get(), c.opensslId, data);
    auto e = Sm2PreHash(pub_, AsBytes(c.ourId), data);
    ASSERT_TRUE(e);
    auto rs = DecodeSm2Signature(sig, false);
    ASSERT_TRUE(rs) << rs.error();
    EXPECT_TRUE(Sm2VerifyDigest(pub_, *e, *rs)) << c.ourId;
    // Another id gives another e, which the signature does not hold for.
    auto other = Sm2PreHash(pub_, AsBytes("other"), data);
    EXPECT_FALSE(Sm2VerifyDigest(pub_, *other, *rs));
  }
  auto stream = Sm2PreHashDigester(pub_, {});
  ASSERT_TRUE(stream);
  stream->Update(std::span(data).first(2));
  stream->Update(std::span(data).subspan(2));
  EXPECT_EQ(stream->Digest(), *Sm2PreHash(pub_, {}, data));
}

TEST_F(Sm2Key, UserIdLimit) {
  std::string id(8191, 'a');
  EXPECT_TRUE(Sm2Z(pub_, AsBytes(id)));
  id.push_back('a');
  auto z = Sm2Z(pub_, AsBytes(id));
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().message, "SM2: uid too large");
  EXPECT_FALSE(Sm2PreHash(pub_, AsBytes(id), {}));
}

TEST_F(Sm2Key, EncryptionOpensWithThePrivateKey) {
  for (std::string plain : {std::string("x"), std::string(1000, 'p')}) {
    auto c = Sm2Encrypt(pub_, AsBytes(plain));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(OpensslDecrypt(key_.get(), *c, false), Bytes(plain.begin(), plain.end()));
    auto parts = DecodeSm2Cipher(*c);
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(parts->hash.size(), 32u);
    EXPECT_EQ(parts->cipher.size(), plain.size());
    EXPECT_EQ(EncodeSm2Cipher(*parts), *c);
  }
  Sm2Point off = pub_;
  off.y[31] ^= 1;
  EXPECT_FALSE(Sm2CheckPoint(off));
  EXPECT_TRUE(Sm2CheckPoint(pub_));
  EXPECT_FALSE(Sm2Encrypt(off, AsBytes("x")));
  EXPECT_EQ(Sm2Encrypt(pub_, {}).error().message, "sm2: empty plain text");
}

// A key stream t of all zeros would hand out the plain text; GM/T 0003 draws k again then.
// For one byte that is 1 in 256 draws, so 3000 draws without C2 == M show the redraw.
TEST_F(Sm2Key, KeyStreamIsNeverZero) {
  const uint8_t m = 0x5a;
  for (int i = 0; i < 3000; ++i) {
    auto c = Sm2Encrypt(pub_, ByteView(&m, 1));
    ASSERT_TRUE(c);
    auto parts = DecodeSm2Cipher(*c);
    ASSERT_TRUE(parts);
    ASSERT_NE(parts->cipher, Bytes{m}) << "after " << i;
  }
}

TEST(Sm2Der, SignatureIntegers) {
  Bytes hi(32, 0x11);
  hi[0] = 0x91;
  // A high top bit gets a zero byte in front; leading zero bytes disappear.
  Bytes der = EncodeSm2Signature(hi, Hex("0000AB"));
  Bytes want = Hex("3027022100");
  want.insert(want.end(), hi.begin(), hi.end());
  Bytes tail = Hex("020200AB");
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(der, want);
  auto back = DecodeSm2Signature(der, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->r, hi);
  EXPECT_EQ(back->s, Hex("AB"));

  struct Case {
    std::string der;
    bool allowNegative;
    bool ok;
    std::string r;
  } cases[] = {
      {"3006 0201 05 0201 07", false, true, "05"},
      {"3006 0201 85 0201 07", false, false, ""},  // negative r
      {"3006 0201 85 0201 07", true, true, "85"},  // read as its unsigned bytes
      // a signer that writes r's bytes as they are: 0xFF over a set bit is longer than DER
      // allows for a negative integer, and is still its bytes
      {"3007 0202 FF85 0201 07", true, true, "FF85"},
      {"3007 0202 FF85 0201 07", false, false, ""},
      {"3005 0200 0201 07", true, false, ""},        // an empty integer
      {"3007 0202 0005 0201 07", false, false, ""},  // not minimal
      {"3008 0201 05 0201 07 0000", false, false, ""},
      {"3006 0201 05 0201 07 00", false, false, ""},  // trailing data
      {"3003 0201 05", false, false, ""},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    auto d = DecodeSm2Signature(Hex(c.der), c.allowNegative);
    EXPECT_EQ(d.has_value(), c.ok) << c.der;
    if (d && c.ok) {
      EXPECT_EQ(d->r, Hex(c.r)) << c.der;
    }
  }
}

TEST(Rsa, EncryptAndVerifyAgainstOpenssl) {
  auto k = softskf::certgen::GenerateKey(softskf::certgen::KeyType::RSA);
  ASSERT_TRUE(k);
  ossl::PKey key = Private(k->privatePem);
  RsaPublicKey pub;
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
  pub.modulus.resize(BN_num_bytes(n));
  pub.exponent.resize(BN_num_bytes(e));
  BN_bn2bin(n, pub.modulus.data());
  BN_bn2bin(e, pub.exponent.data());
  BN_free(n);
  BN_free(e);
  EXPECT_EQ(RsaBits(pub), 2048u);

  auto c = RsaEncrypt(pub, AsBytes("secret"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->size(), 256u);
  EXPECT_EQ(OpensslDecrypt(key.get(), *c, true), Hex("736563726574"));
  EXPECT_FALSE(RsaEncrypt(pub, Bytes(246, 1)));  // more than k - 11 bytes

  for (Hash h : {Hash::SHA1, Hash::SHA256}) {
    Bytes digest = Digest(h, AsBytes("data"));
    ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), h == Hash::SHA1 ? EVP_sha1() : EVP_sha256());
    size_t len = 256;
    Bytes sig(len);
    ASSERT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 1);
    EXPECT_TRUE(RsaVerifyDigest(pub, h, digest, sig));
    Hash other = h == Hash::SHA1 ? Hash::SHA256 : Hash::SHA1;
    EXPECT_FALSE(RsaVerifyDigest(pub, other, Digest(other, AsBytes("data")), sig));
    sig[10] ^= 1;
    auto bad = RsaVerifyDigest(pub, h, digest, sig);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "rsa: verification error");
  }
}

TEST(X509, ParsesWhatCertgenIssues) {
  auto ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Test CA"}});
  ASSERT_TRUE(ca);
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
  ASSERT_TRUE(key);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"C", "CN"}, {"OU", "a"}, {"OU", "b"}, {"CN", "张三"}};
  spec.publicPem = key->publicPem;
  spec.serialHex = "00FF01";
  spec.keyUsage = softskf::certgen::kKeyEncipherment | softskf::certgen::kKeyAgreement;
  spec.extensions = {{"1.2.156.112586.1.4", true, {'w'}}};
  auto cert = softskf::certgen::Issue(*ca, spec);
  ASSERT_TRUE(cert);
  auto c = ParseX509(cert->der);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->serialDecimal, "65281");
  EXPECT_EQ(c->serialHex, "FF01");
  EXPECT_EQ(c->serialDer, Hex("020300FF01"));
  ASSERT_EQ(c->subject.attributes.size(), 4u);
  EXPECT_EQ(c->subject.attributes[2].oid, "2.5.4.11");
  EXPECT_EQ(c->subject.attributes[2].value, "b");
  EXPECT_EQ(c->subject.attributes[3].value, "张三");
  EXPECT_EQ(c->issuer.attributes.at(0).value, "Test CA");
  EXPECT_EQ(c->keyUsage, kKeyEncipherment | kKeyAgreement);
  EXPECT_EQ(c->keyAlgorithm, KeyAlgorithm::EC);
  EXPECT_TRUE(c->sm2Curve);
  EXPECT_EQ(c->sm2Key, PointOf(Private(key->privatePem).get()));
  ASSERT_EQ(c->extensions.size(), 3u);  // authority key id, key usage, the private one
  EXPECT_EQ(c->extensions[2].oid, "1.2.156.112586.1.4");
  EXPECT_TRUE(c->extensions[2].critical);
  EXPECT_EQ(c->extensions[2].value, Bytes{'w'});
  // certgen starts the validity an hour ago and ends it a year on.
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_NEAR(static_cast<double>(c->notBefore), static_cast<double>(now - 3600), 120);
  EXPECT_EQ(c->notAfter - c->notBefore, 365 * 86400 + 3600);
  // The key as the subject's PEM holds it.
  BIO* bio = BIO_new_mem_buf(key->publicPem.data(), static_cast<int>(key->publicPem.size()));
  ossl::PKey pub(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  unsigned char* spki = nullptr;
  int n = i2d_PUBKEY(pub.get(), &spki);
  ASSERT_GT(n, 0);
  EXPECT_EQ(c->publicKeyInfo, Bytes(spki, spki + n));
  OPENSSL_free(spki);

  // Without the extension there is no usage at all.
  spec.keyUsage.reset();
  auto none = ParseX509(softskf::certgen::Issue(*ca, spec)->der);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->keyUsage, 0u);

  Bytes trailing = cert->der;
  trailing.push_back(0);
  EXPECT_EQ(ParseX509(trailing).error().message, "x509: trailing data");
  auto junk = ParseX509(Hex("300100"));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message.rfind("x509: ", 0), 0u);
}

// An SM2 key is read whether the key algorithm is id-ecPublicKey or the SM2 identifier, and with
// the SM2 identifier whether OpenSSL loads the key itself (curve named) or not (no parameters).
TEST(X509, Sm2KeyUnderEitherAlgorithmIdentifier) {
  auto ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Test CA"}});
  ASSERT_TRUE(ca);
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
  ASSERT_TRUE(key);
  const Sm2Point point = PointOf(Private(key->privatePem).get());
  // The AlgorithmIdentifier as written: id-ecPublicKey or the SM2 identifier, then the curve.
  struct {
    softskf::certgen::Sm2KeyAlg form;
    Bytes algorithm;
  } cases[] = {
      {softskf::certgen::Sm2KeyAlg::EcPublicKey,
       Hex("3013 06072A8648CE3D0201 06082A811CCF5501822D")},
      {softskf::certgen::Sm2KeyAlg::Sm2, Hex("3014 06082A811CCF5501822D 06082A811CCF5501822D")},
      {softskf::certgen::Sm2KeyAlg::Sm2NoCurve, Hex("300A 06082A811CCF5501822D")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.form));
    softskf::certgen::CertSpec spec;
    spec.subject = {{"CN", "sm2"}};
    spec.publicPem = key->publicPem;
    spec.sm2KeyAlg = c.form;
    auto cert = softskf::certgen::Issue(*ca, spec);
    ASSERT_TRUE(cert) << cert.error();
    auto parsed = ParseX509(cert->der);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_GT(parsed->publicKeyInfo.size(), 2 + c.algorithm.size());
    EXPECT_EQ(
        Bytes(parsed->publicKeyInfo.begin() + 2,
              parsed->publicKeyInfo.begin() + 2 + static_cast<std::ptrdiff_t>(c.algorithm.size())),
        c.algorithm);
    EXPECT_EQ(parsed->keyAlgorithm, KeyAlgorithm::EC);
    EXPECT_TRUE(parsed->sm2Curve);
    EXPECT_EQ(parsed->sm2Key, point);

    // A point off the curve is no SM2 key, in whichever form.
    Bytes bent = cert->der;
    const size_t y = static_cast<size_t>(
        std::search(bent.begin(), bent.end(), point.y.begin(), point.y.end()) - bent.begin());
    ASSERT_LT(y, bent.size());
    bent[y + 31] ^= 0x01;
    auto off = ParseX509(bent);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(off->keyAlgorithm, KeyAlgorithm::EC);
    EXPECT_FALSE(off->sm2Curve);
  }
}

}  // namespace
}  // namespace mw::crypto
