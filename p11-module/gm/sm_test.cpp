#include "p11-module/gm/sm.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <fstream>

#include "p11-module/gm/sm_objects.h"
#include "testing/support/shell.h"
#include "testing/support/test_env.h"

namespace p11::gm {
namespace {

Bytes Unhex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

template <class C>
std::string Hex(const C& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

std::span<const uint8_t> Span(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void Write(const std::string& path, std::span<const uint8_t> b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Gm, DigestsOfTheStandardsExamples) {
  EXPECT_EQ(Hex(Sm3(Span("abc"))),
            "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  std::string m64;
  for (int i = 0; i < 16; ++i) m64 += "abcd";
  EXPECT_EQ(Hex(Sm3(Span(m64))),
            "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
  // Pieces give the digest of the whole, and the context starts again after it.
  Sm3Context ctx;
  for (char c : m64) ASSERT_TRUE(ctx.Update(Span(std::string_view(&c, 1))));
  EXPECT_EQ(Hex(*ctx.Final()), Hex(Sm3(Span(m64))));
  ASSERT_TRUE(ctx.Update(Span("abc")));
  EXPECT_EQ(*ctx.Final(), Sm3(Span("abc")));

  const std::pair<const char*, const char*> md2[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
  };
  for (auto [in, out] : md2) EXPECT_EQ(Hex(Md2(Span(in))), out) << in;
}

TEST(Gm, Sm4OfTheStandardsExampleOnceAndAMillionTimes) {
  const Bytes key = Unhex("0123456789abcdeffedcba9876543210");
  auto once = Sm4Ecb(true, key, key);
  ASSERT_TRUE(once);
  EXPECT_EQ(Hex(*once), "681edf34d206965e86b3e94f536e4246");
  EXPECT_EQ(*Sm4Ecb(false, key, *once), key);
  Bytes block = key;
  Sm4EcbCipher cipher(true, key);
  for (int i = 0; i < 1000000; ++i) ASSERT_TRUE(cipher.Process(block, block.data()));
  EXPECT_EQ(Hex(block), "595298c7c6fd271f0402f804c33d3f66");
  // CBC chains the blocks; partial blocks and wrong sizes are refused.
  const Bytes iv(16, 0),
      two = Unhex("0123456789abcdeffedcba98765432100123456789abcdeffedcba9876543210");
  auto cbc = Sm4Cbc(true, key, iv, two);
  ASSERT_TRUE(cbc);
  EXPECT_EQ(Hex(Bytes(cbc->begin(), cbc->begin() + 16)), "681edf34d206965e86b3e94f536e4246");
  EXPECT_NE(Bytes(cbc->begin() + 16, cbc->end()), *once);
  EXPECT_EQ(*Sm4Cbc(false, key, iv, *cbc), two);
  EXPECT_FALSE(Sm4Ecb(true, key, Bytes(15)));
  EXPECT_FALSE(Sm4Ecb(true, Bytes(15), key));
  EXPECT_FALSE(Sm4Cbc(true, key, Bytes(8), key));
}

class Sm2 : public ::testing::Test {
 protected:
  Sm2() : dir_(mw::testing::support::MakeTestDir("p11gm")), key_(GenerateSm2Key()) {
    auto pub = Sm2PublicPoint(key_.get());
    x_ = pub->first;
    y_ = pub->second;
    FILE* f = std::fopen((dir_ + "/pub.pem").c_str(), "w");
    PEM_write_PUBKEY(f, key_.get());
    std::fclose(f);
  }
  // openssl's check of a signature over SM3(Z ‖ data) with the default id.
  bool OpensslAccepts(std::string_view data, std::span<const uint8_t> sig) {
    Write(dir_ + "/data", Span(data));
    Write(dir_ + "/sig", sig);
    auto [rc, out] = mw::testing::support::Shell("openssl dgst -sm3 -verify '" + dir_ +
                                                 "/pub.pem' -sigopt distid:1234567812345678 "
                                                 "-signature '" +
                                                 dir_ + "/sig' '" + dir_ + "/data'");
    return rc == 0 && out.find("Verified OK") != std::string::npos;
  }
  Bytes32 E(std::string_view data) {
    Sm3Context ctx;
    auto z = ComputeZ(x_, y_);
    ctx.Update(z);
    ctx.Update(Span(data));
    return *ctx.Final();
  }

  std::string dir_;
  Sm2Key key_;
  Bytes32 x_{}, y_{};
};

TEST_F(Sm2, SignaturesOverZAndTheMessagePassOpenssl) {
  ASSERT_TRUE(key_);
  auto d = Sm2PrivateScalar(key_.get());
  ASSERT_TRUE(d);
  // The key rebuilt from its parts signs as the generated one does.
  Sm2Key rebuilt = Sm2KeyFromParts(x_, y_, *d);
  ASSERT_TRUE(rebuilt);
  const std::string data = "message to be signed";
  auto sig = Sm2SignDigest(rebuilt.get(), E(data));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(OpensslAccepts(data, *sig));
  EXPECT_TRUE(Sm2VerifyDigest(key_.get(), E(data), *sig));
  Sm2Key pubOnly = Sm2KeyFromParts(x_, y_);
  ASSERT_TRUE(pubOnly);
  EXPECT_TRUE(Sm2VerifyDigest(pubOnly.get(), E(data), *sig));
  EXPECT_FALSE(Sm2SignDigest(pubOnly.get(), E(data)));

  auto flipped = E(data);
  flipped[31] ^= 1;
  EXPECT_FALSE(Sm2VerifyDigest(key_.get(), flipped, *sig));
  Bytes bad = *sig;
  bad.back() ^= 1;
  EXPECT_FALSE(OpensslAccepts(data, bad));
  EXPECT_FALSE(Sm2VerifyDigest(key_.get(), E(data), bad));
  // r = 0, and s = n: invalid, not an error.
  const Bytes n = Unhex("00fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123");
  Bytes r0 = {0x30, 0x26, 0x02, 0x01, 0x00, 0x02, 0x21};
  r0.insert(r0.end(), n.begin(), n.end());
  r0[r0.size() - 1] = 0x01;
  EXPECT_FALSE(Sm2VerifyDigest(key_.get(), E(data), r0));
  Bytes sn = {0x30, 0x26, 0x02, 0x01, 0x01, 0x02, 0x21};  // r = 1, s = n
  sn.insert(sn.end(), n.begin(), n.end());
  EXPECT_FALSE(Sm2VerifyDigest(key_.get(), E(data), sn));

  // A short e is the same integer as its zero-padded form.
  const Bytes e20(20, 0x5a);
  Bytes padded(12, 0);
  padded.insert(padded.end(), e20.begin(), e20.end());
  auto shortSig = Sm2SignDigest(key_.get(), e20);
  ASSERT_TRUE(shortSig);
  EXPECT_TRUE(Sm2VerifyDigest(key_.get(), padded, *shortSig));
  // Points off the curve and scalars out of range make no key.
  auto offCurve = y_;
  offCurve[31] ^= 1;
  EXPECT_FALSE(Sm2KeyFromParts(x_, offCurve));
  EXPECT_FALSE(Sm2KeyFromParts(x_, y_, Bytes32{}));
  EXPECT_FALSE(Sm2KeyFromParts(x_, Bytes(31, 1)));
}

TEST_F(Sm2, DecryptsWhatOpensslEncryptsAndNothingAppended) {
  for (size_t len : {size_t{1}, size_t{16}, size_t{200}, kMaxSm2Cipher}) {
    SCOPED_TRACE(len);
    Bytes plain(len);
    for (size_t i = 0; i < len; ++i) plain[i] = static_cast<uint8_t>(i * 7);
    Write(dir_ + "/plain", plain);
    auto [rc, out] = mw::testing::support::Shell("openssl pkeyutl -encrypt -pubin -inkey '" + dir_ +
                                                 "/pub.pem' -in '" + dir_ + "/plain' -out '" +
                                                 dir_ + "/cipher'");
    ASSERT_EQ(rc, 0) << out;
    Bytes cipher = Read(dir_ + "/cipher");
    EXPECT_EQ(Sm2PlainLength(cipher), len);
    EXPECT_EQ(Sm2DecryptDer(key_.get(), cipher), plain);
    Bytes longer = cipher;
    longer.push_back(0);
    EXPECT_FALSE(Sm2DecryptDer(key_.get(), longer));
    EXPECT_FALSE(Sm2PlainLength(longer));
    Bytes broken = cipher;
    broken.back() ^= 1;
    EXPECT_FALSE(Sm2DecryptDer(key_.get(), broken));
    EXPECT_FALSE(Sm2DecryptDer(key_.get(), Bytes(cipher.begin(), cipher.end() - 1)));
  }
}

TEST(Gm, TheNamesOfTheFamily) {
  const SmObject* sm3 = FindSmObject("1.2.156.10197.1.401");
  ASSERT_NE(sm3, nullptr);
  EXPECT_EQ(sm3->number, 938);
  EXPECT_STREQ(sm3->shortName, "SM3");
  EXPECT_EQ(FindSmObject("1.2.156.10197.6")->number, 945);  // 953 shares its OID
  EXPECT_EQ(std::size(kSmObjects), 43u);
  EXPECT_EQ(FindSmObject("1.2.3"), nullptr);
}

}  // namespace
}  // namespace p11::gm
