#include "mwservice/middleware/rsa_key_pair.h"

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"

namespace mw::middleware {
namespace {

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Bytes Count(size_t n, uint8_t from = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

TEST(RsaKeyPair, GetDecryptPkcs1v15) {
  const Bytes msg = {0xAA, 0x00, 0xBB};
  auto block = [&](size_t padding) {
    Bytes b = {0x00, 0x02};
    Bytes pad(padding, 0x5A);
    b.insert(b.end(), pad.begin(), pad.end());
    b.push_back(0x00);
    b.insert(b.end(), msg.begin(), msg.end());
    return b;
  };
  EXPECT_EQ(GetDecryptPkcs1v15(block(8)), msg);  // the first zero after the padding ends it
  EXPECT_EQ(GetDecryptPkcs1v15(block(100)), msg);
  const Bytes seven = block(7);
  EXPECT_EQ(GetDecryptPkcs1v15(seven), seven);
  Bytes notType2 = block(8);
  notType2[1] = 0x01;
  EXPECT_EQ(GetDecryptPkcs1v15(notType2), notType2);
  Bytes noZero = {0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(GetDecryptPkcs1v15(noZero), noZero);
  EXPECT_EQ(GetDecryptPkcs1v15(Bytes{0x00}), Bytes{0x00});
  EXPECT_EQ(GetDecryptPkcs1v15(msg), msg);
}

TEST(RsaKeyPair, SymAlgNames) {
  struct {
    const char* name;
    common::SymAlg id;
  } ok[] = {{"SM1_ECB", 0x101},   {"sm1_cbc", 0x102}, {"SSF33", 0x201}, {"ssf33_ecb", 0x201},
            {"SSF33_CBC", 0x202}, {"SM4_ECB", 0x401}, {"", 0x401},      {"sm4_cbc", 0x402}};
  for (const auto& c : ok) EXPECT_EQ(getSymAlgSkf(c.name).value(), c.id) << c.name;
  EXPECT_EQ(getSymAlgSkf("sm4").error().What(), "不支持的算法：SM4");
}

TEST(RsaKeyPair, GetEncryptKey) {
  const Bytes data = Count(300);
  RsaEncryptKeyPair one;
  ASSERT_TRUE(json::Unmarshal(
      R"({"Format":1,"SYMALG":"sm4_ecb","encryptedData":")" + B64(data) + R"(","bitLength":1024})",
      one));
  EncryptKey k = one.GetEncryptKey().value();
  EXPECT_EQ(k.SymAlg, 0x401u);
  EXPECT_EQ(k.WrappedKey, Bytes(data.begin(), data.begin() + 128));
  EXPECT_EQ(k.EncryptedPrivateKey, Bytes(data.begin() + 128, data.end()));

  one.BitLength = 0;  // 2048 bits
  EXPECT_EQ(one.GetEncryptKey().value().WrappedKey.size(), 256u);

  RsaEncryptKeyPair zero{0, "SM1_ECB", B64(Count(16)), B64(Count(40)), 0};
  k = zero.GetEncryptKey().value();
  EXPECT_EQ(k.SymAlg, 0x101u);
  EXPECT_EQ(k.WrappedKey, Count(16));
  EXPECT_EQ(k.EncryptedPrivateKey, Count(40));

  struct {
    RsaEncryptKeyPair pair;
    std::string error;
  } bad[] = {
      {{0, "SM4_ECB", "", B64(Count(4)), 0}, "缺少加密密钥对密文数据"},
      {{0, "SM4_ECB", B64(Count(4)), "", 0}, "缺少加密密钥对密文数据"},
      {{1, "SM4_ECB", "", "", 0}, "缺少加密密钥对密文数据"},
      {{1, "SM4_ECB", "", B64(Count(100)), 0}, "加密密钥对密文数据太短"},
      {{1, "SM4_ECB", "", B64(Count(100)), -8}, "加密密钥对的密钥长度不正确"},
      {{2, "SM4_ECB", B64(Count(4)), B64(Count(4)), 0}, "不支持的加密密钥对格式"},
      {{0, "AES", B64(Count(4)), B64(Count(4)), 0}, "不支持的算法：AES"},
      {{0, "SM4_ECB", "!!", B64(Count(4)), 0}, common::Base64Decode("!!").error().What()},
  };
  for (const auto& c : bad) EXPECT_EQ(c.pair.GetEncryptKey().error().What(), c.error);
}

TEST(RsaKeyPair, ParseRsaEncPriKey) {
  const std::string sym = B64(Count(8)), pri = B64(Count(20, 50));
  auto text = [&](std::string alg, std::string s, std::string p) {
    return R"({"encPrikey":")" + p + R"(","encSymkey":")" + s + R"(","symAlg":")" + alg + R"("})";
  };
  EncryptKey sm4 = ParseRsaEncPriKeyZavro(text("1.2.156.10197.1.104", sym, pri)).value();
  EXPECT_EQ(sm4.SymAlg, 0x401u);
  EXPECT_EQ(sm4.WrappedKey, Count(8));
  EXPECT_EQ(sm4.EncryptedPrivateKey, Count(20, 50));
  EXPECT_EQ(ParseRsaEncPriKeyZavro(text("1.2.156.10197.1.102", sym, pri)).value().SymAlg, 0x101u);
  EXPECT_EQ(ParseRsaEncPriKeyZavro(text("1.2.156.10197.1.104.2", sym, pri)).error().What(),
            "不支持的加密密钥对保护对称算法: 1.2.156.10197.1.104.2");
  // Decoded in this order: the symmetric key first.
  EXPECT_EQ(ParseRsaEncPriKeyZavro(text("1.2.156.10197.1.104", "*", "#")).error().What(),
            common::Base64Decode("*").error().What());
  EXPECT_FALSE(ParseRsaEncPriKeyZavro(R"({"symAlg":5})"));
}

}  // namespace
}  // namespace mw::middleware
