#include "mwservice/crypto/cbc.h"

#include <gtest/gtest.h>

namespace mw::crypto {
namespace {

Bytes H(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Known answers (NIST SP 800-38A F.2.1 for AES; GB/T 32907 for SM4, one block) and the padding
// block each adds.
TEST(Cbc, KnownAnswersAndRoundTrips) {
  Bytes aes =
      CbcEncrypt(CbcCipher::AES128, H("2b7e151628aed2a6abf7158809cf4f3c"),
                 H("000102030405060708090a0b0c0d0e0f"), H("6bc1bee22e409f96e93d7e117393172a"))
          .value();
  ASSERT_EQ(aes.size(), 32u);
  EXPECT_EQ(Bytes(aes.begin(), aes.begin() + 16), H("7649abac8119b246cee98e9b12e9197d"));

  Bytes sm4 = CbcEncrypt(CbcCipher::SM4, H("0123456789abcdeffedcba9876543210"), Bytes(16, 0),
                         H("0123456789abcdeffedcba9876543210"))
                  .value();
  EXPECT_EQ(Bytes(sm4.begin(), sm4.begin() + 16), H("681edf34d206965e86b3e94f536e4246"));

  const Bytes plain = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
  for (CbcCipher c : {CbcCipher::DES, CbcCipher::DES_EDE3, CbcCipher::AES128, CbcCipher::SM4}) {
    Bytes key = RandomBytes(CbcKeySize(c)).value();
    Bytes iv = RandomBytes(CbcIvSize(c)).value();
    Bytes enc = CbcEncrypt(c, key, iv, plain).value();
    EXPECT_EQ(enc.size() % CbcIvSize(c), 0u);
    EXPECT_EQ(CbcDecrypt(c, key, iv, enc).value(), plain);
    EXPECT_FALSE(CbcDecrypt(c, key, iv, Bytes(enc.begin(), enc.end() - 1)));
    EXPECT_FALSE(CbcEncrypt(c, Bytes(CbcKeySize(c) + 1, 1), iv, plain));
    EXPECT_FALSE(CbcEncrypt(c, key, Bytes(3, 1), plain));
  }
  EXPECT_NE(RandomBytes(16).value(), RandomBytes(16).value());
}

}  // namespace
}  // namespace mw::crypto
