#include "p11-module/keystore/blobs.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <random>

#include "p11-module/gm/sm.h"
#include "p11-module/keystore/fuzz_one.h"
#include "p11-module/keystore/key_store.h"
#include "p11-module/keystore/key_store_test_support.h"
#include "testing/support/mutate.h"

namespace p11::keystore {
namespace {

Bytes32 Filled(uint8_t first, uint8_t rest) {
  Bytes32 b;
  b.fill(rest);
  b[0] = first;
  return b;
}

void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(KeyBlobs, LayoutsAndTheLengthsTheyNeed) {
  const Point p{Filled(0x81, 1), Filled(0x00, 2)};
  const Bytes pub = PublicBlob(p);
  ASSERT_EQ(pub.size(), 132u);
  EXPECT_EQ(Bytes(pub.begin(), pub.begin() + 4), (Bytes{0x00, 0x01, 0, 0}));  // 256, LE
  EXPECT_EQ(Bytes(pub.begin() + 4, pub.begin() + 36), Bytes(32, 0));
  EXPECT_EQ(pub[36], 0x81);
  EXPECT_EQ(pub[131], 2);
  EXPECT_EQ(ReadPublicBlob(pub), p);
  const Bytes priv = PrivateBlob(Filled(9, 7));
  ASSERT_EQ(priv.size(), 68u);
  EXPECT_EQ(priv[36], 9);
  EXPECT_EQ(ReadPrivateBlob(priv), Filled(9, 7));

  for (size_t n : {size_t{0}, size_t{67}, size_t{69}, size_t{131}, size_t{133}}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ReadPublicBlob(Bytes(n, 1)).has_value(), n == 132);
    EXPECT_EQ(ReadPrivateBlob(Bytes(n, 1)).has_value(), n == 68);
  }
  // The enveloped blob: the header, then as many cipher bytes as its length says.
  const struct {
    size_t size;
    uint32_t cipherLen;
    bool ok;
  } enveloped[] = {{371, 0, false},          {372, 0, true},          {372, 1, false},
                   {388, 16, true},          {400, 16, true},         {388, 17, false},
                   {388, 0xFFFFFFFF, false}, {388, 0x80000000, false}};
  for (const auto& e : enveloped) {
    SCOPED_TRACE(std::to_string(e.size) + " " + std::to_string(e.cipherLen));
    Bytes b(e.size, 0x5a);
    if (e.size >= 372) PutU32(b, 368, e.cipherLen);
    auto k = ReadEnvelopedBlob(b);
    ASSERT_EQ(k.has_value(), e.ok);
    if (k) {
      EXPECT_EQ(k->cipher.size(), e.cipherLen);
    }
  }
}

TEST(KeyBlobs, AnEnvelopedKeyOpensWhateverItsCipherPointLooksLike) {
  gm::Sm2Key sign = gm::GenerateSm2Key();
  auto signPub = gm::Sm2PublicPoint(sign.get());
  auto signD = gm::Sm2PrivateScalar(sign.get());
  ASSERT_TRUE(signPub && signD);
  const KeyPair signKey{{signPub->first, signPub->second}, *signD};
  auto enc = GenerateKeyPair();
  ASSERT_TRUE(enc);
  const Bytes sm4Key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                        0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  auto encryptedD = gm::Sm4Ecb(true, sm4Key, enc->d);
  ASSERT_TRUE(encryptedD);

  // Cipher points whose coordinates need a zero byte in front as INTEGERs, or are shorter.
  const std::pair<const char*, std::function<bool(const Bytes32&, const Bytes32&)>> shapes[] = {
      {"x high bit", [](auto& x, auto&) { return x[0] & 0x80; }},
      {"y high bit", [](auto&, auto& y) { return y[0] & 0x80; }},
      {"x leading zero", [](auto& x, auto&) { return x[0] == 0; }},
      {"y leading zero", [](auto&, auto& y) { return y[0] == 0; }},
      {"both low", [](auto& x, auto& y) { return x[0] && x[0] < 0x80 && y[0] && y[0] < 0x80; }},
  };
  for (const auto& [name, wanted] : shapes) {
    SCOPED_TRACE(name);
    std::optional<test::CipherParts> parts;
    for (int i = 0; i < 20000 && !parts; ++i) {
      auto p = test::ParseSm2Cipher(test::Sm2Encrypt(sign.get(), sm4Key));
      ASSERT_TRUE(p);
      if (wanted(test::Coordinate(p->x), test::Coordinate(p->y))) parts = p;
    }
    ASSERT_TRUE(parts);
    const Bytes blob = test::EnvelopedBlob(*parts, *encryptedD, PublicBlob(enc->pub));

    auto read = ReadEnvelopedBlob(blob);
    ASSERT_TRUE(read);
    auto opened = OpenEnvelopedKey(*read, signKey);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->d, enc->d);
    EXPECT_EQ(opened->pub, enc->pub);
    // A changed hash, or a blob that names another public key, opens nothing.
    Bytes bad = blob;
    bad[340] ^= 1;
    EXPECT_FALSE(OpenEnvelopedKey(*ReadEnvelopedBlob(bad), signKey));
    bad = blob;
    bad[76 + 131] ^= 1;
    EXPECT_FALSE(OpenEnvelopedKey(*ReadEnvelopedBlob(bad), signKey));
  }
}

TEST(KeyBlobsFuzz, MutatedBlobsKeepTheProperties) {
  const Bytes pub = PublicBlob({Filled(0x80, 3), Filled(0, 4)});
  Bytes enveloped(kEnvelopedHeaderSize + 20, 0x90);
  PutU32(enveloped, 368, 20);
  const Bytes seeds[] = {pub, PrivateBlob(Filled(1, 2)), enveloped};
  std::mt19937 rng(69);
  for (const auto& seed : seeds) {
    ASSERT_TRUE(FuzzOne(seed.data(), seed.size()));
    for (int i = 0; i < 2000; ++i) {
      Bytes b = seed;
      mw::testing::support::Mutate(b, rng, 4);
      ASSERT_TRUE(FuzzOne(b.data(), b.size()));
    }
  }
}

}  // namespace
}  // namespace p11::keystore
