#include "mwservice/middleware/skf/skf_records.h"

#include <cstring>

#include <gtest/gtest.h>

#include "mwservice/middleware/skf/sm2_fixture.h"

namespace mw::middleware::skf {
namespace {

using testing::Sm2Key;

Bytes Seq(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A blob form: X, Y fields, hash, length word, cipher, and `extra` bytes after it.
Bytes Blob(uint32_t lenWord, size_t cipherBytes, size_t extra = 0) {
  Bytes b(164 + cipherBytes + extra, 0);
  for (size_t i = 32; i < 64; ++i) b[i] = 0x11;
  for (size_t i = 96; i < 128; ++i) b[i] = 0x22;
  for (size_t i = 128; i < 160; ++i) b[i] = 0x33;
  PutU32(b, 160, lenWord);
  for (size_t i = 0; i < cipherBytes; ++i) b[164 + i] = static_cast<uint8_t>(0x40 + i);
  return b;
}

TEST(EccPublicKey, ReadsTheLastHalfOfEachFieldAndWritesFixedForms) {
  Bytes blob(140, 0);
  PutU32(blob, 0, 256);
  Bytes x = Seq(32, 1), y = Seq(32, 101);
  std::copy(x.begin(), x.end(), blob.begin() + 36);
  std::copy(y.begin(), y.end(), blob.begin() + 100);
  blob[4] = 0xEE;  // the first half of the field is not part of a 256-bit key
  auto k = ParseEccPublicKey(blob);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->BitLen, 256u);
  EXPECT_EQ(k->XCoordinate, x);
  EXPECT_EQ(k->YCoordinate, y);

  EXPECT_EQ(ParseEccPublicKey(ByteView(blob).first(131)).error().What(), "数据长度错误");

  // A coordinate below 2^248 in its shortest form, and the library's 64-byte fields,
  // write the same bytes as 32-byte values.
  EccPublicKey short_x{256, Bytes(x.begin() + 1, x.end()), y};
  short_x.XCoordinate[0] |= 0x80;
  Bytes x32 = short_x.XCoordinate;
  x32.insert(x32.begin(), 0);
  Bytes x64(32, 0), y64(32, 0);
  x64.insert(x64.end(), x32.begin(), x32.end());
  y64.insert(y64.end(), y.begin(), y.end());
  EccPublicKey fields{256, x64, y64};
  EccPublicKey plain{256, x32, y};
  for (const EccPublicKey* key : {&short_x, &fields, &plain}) {
    Bytes b = key->GetBytes();
    ASSERT_EQ(b.size(), 132u);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 37), Bytes(33, 0));
    EXPECT_EQ(Bytes(b.begin() + 37, b.begin() + 68), short_x.XCoordinate);
    Bytes gm = key->GetGMBytes();
    ASSERT_EQ(gm.size(), 65u);
    EXPECT_EQ(gm[0], 0x04);
    EXPECT_EQ(gm[1], 0x00);
    EXPECT_EQ(Bytes(gm.begin() + 33, gm.end()), y);
    ECCPUBLICKEYBLOB rec = key->ToECCPUBLICKEYBLOB();
    EXPECT_EQ(0, std::memcmp(&rec, b.data(), b.size()));
  }
  EXPECT_EQ(EccPublicKeyFromBlob(fields.ToECCPUBLICKEYBLOB()).GetBytes(), fields.GetBytes());
}

TEST(EccCipherText, RecognisesTheThreeFormsAndRefusesShortOnes) {
  struct Case {
    const char* what;
    Bytes data;
    const char* error;  // nullptr: parses
    uint32_t cipherLen;
  } cases[] = {
      {"empty", {}, "加密数据长度错误", 0},
      {"gm of 97 bytes", Bytes(97, 0x04), nullptr, 0},
      {"gm of 96 bytes", Bytes(96, 0x04), "数据长度错误", 0},
      {"blob of 163 bytes", Bytes(163, 0), "加密数据长度错误", 0},
      {"blob with length 0", Blob(0, 0), "加密数据长度错误", 0},
      {"blob with length 0xFFFFFFFF", Blob(0xFFFFFFFF, 4), "加密数据长度错误", 0},
      {"blob with length beyond its bytes", Blob(5, 4), "加密数据长度错误", 0},
      {"blob with 10 bytes after the cipher", Blob(4, 4, 10), nullptr, 4},
      {"DER that stops short", Bytes{0x30, 0x10, 0x02, 0x01}, "", 0},
      {"DER with a negative coordinate",
       Bytes{0x30, 0x0C, 0x02, 0x01, 0x80, 0x02, 0x01, 0x01, 0x04, 0x01, 0x00, 0x04, 0x01, 0x00},
       "", 0},
  };
  for (const auto& c : cases) {
    auto r = ParseEccCipherText(c.data);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r->CipherLen, c.cipherLen) << c.what;
      EXPECT_EQ(r->Cipher.size(), c.cipherLen) << c.what;
      EXPECT_EQ(r->XCoordinate.size(), 64u) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      if (*c.error) {
        EXPECT_EQ(r.error().What(), c.error) << c.what;
      }
    }
  }
  auto blob = ParseEccCipherText(Blob(4, 4, 10));
  EXPECT_EQ(blob->Cipher, (Bytes{0x40, 0x41, 0x42, 0x43}));
  EXPECT_EQ(blob->Hash, Bytes(32, 0x33));
  EXPECT_EQ(blob->GetBytes("skf").value(), Blob(4, 4));

  for (const char* f : {"SKF", "", "der"}) {
    EXPECT_EQ(blob->GetBytes(f).error().What(), std::string("不支持的格式:") + f);
  }
}

TEST(EccCipherText, OpenSslCipherTextsConvertBetweenAllForms) {
  Sm2Key key;
  for (size_t n : {1u, 16u, 32u, 100u}) {
    Bytes plain = Seq(n, 7);
    Bytes der = key.Encrypt(plain);
    auto c = ParseEccCipherText(der);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->CipherLen, n);
    EXPECT_EQ(c->Hash.size(), 32u);
    // DER written again is byte for byte what OpenSSL made, and OpenSSL decrypts it.
    EXPECT_EQ(c->GetBytes("asn1").value(), der);
    for (const char* form : {"skf", "gm", "asn1"}) {
      Bytes b = c->GetBytes(form).value();
      auto again = ParseEccCipherText(b);
      ASSERT_TRUE(again) << form;
      EXPECT_EQ(*again, *c) << form;
      EXPECT_EQ(key.Decrypt(again->GetBytes("asn1").value()), plain) << form;
    }
    Bytes gm = c->GetBytes("gm").value();
    EXPECT_EQ(gm.size(), 97 + n);
    EXPECT_EQ(c->GetBytes("skf")->size(), 164 + n);
  }
}

TEST(EccCipherText, AHashOfAnotherLengthIsNotWrittenInTheFixedLayouts) {
  // x=1, y=2, a 20-byte hash, a 3-byte cipher.
  Bytes der{0x30, 0x21, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x04, 0x14};
  der.insert(der.end(), 20, 0xAB);
  der.insert(der.end(), {0x04, 0x03, 0x01, 0x02, 0x03});
  auto c = ParseEccCipherText(der);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->Hash.size(), 20u);
  EXPECT_EQ(c->GetBytes("asn1").value(), der);
  EXPECT_FALSE(c->GetBytes("skf"));
  EXPECT_FALSE(c->GetBytes("gm"));

  // A coordinate of 65 significant bytes does not fit its field.
  Bytes big{0x30, 0x4C, 0x02, 0x41};
  big.insert(big.end(), 65, 0x01);
  big.insert(big.end(), {0x02, 0x01, 0x02, 0x04, 0x01, 0x00, 0x04, 0x01, 0x00});
  auto tooBig = ParseEccCipherText(big);
  ASSERT_FALSE(tooBig);
  EXPECT_NE(tooBig.error().What().find("64"), std::string::npos) << tooBig.error();
}

TEST(EccRecords, SignatureAndPrivateKeyFields) {
  Bytes r = Seq(31, 1), s = Seq(32, 50);
  auto sig = CreateECCSIGNATUREBLOB(r, s);
  ASSERT_TRUE(sig);
  EXPECT_EQ(Bytes(sig->r, sig->r + 33), Bytes(33, 0));
  EXPECT_EQ(Bytes(sig->r + 33, sig->r + 64), r);
  EXPECT_EQ(Bytes(sig->s + 32, sig->s + 64), s);
  Bytes padded = s;
  padded.insert(padded.begin(), 40, 0);  // leading zeros do not count
  EXPECT_TRUE(CreateECCSIGNATUREBLOB(r, padded));
  EXPECT_FALSE(CreateECCSIGNATUREBLOB(Seq(65, 1), s));

  auto pri = EccPrivateKey{256, Seq(32, 9)}.ToECCPRIVATEKEYBLOB();
  ASSERT_TRUE(pri);
  EXPECT_EQ(pri->BitLen, 256u);
  EXPECT_EQ(Bytes(pri->PrivateKey, pri->PrivateKey + 32), Bytes(32, 0));
  EXPECT_EQ(Bytes(pri->PrivateKey + 32, pri->PrivateKey + 64), Seq(32, 9));
  auto full = EccPrivateKey{512, Seq(64, 1)}.ToECCPRIVATEKEYBLOB();
  EXPECT_EQ(Bytes(full->PrivateKey, full->PrivateKey + 64), Seq(64, 1));
  EXPECT_FALSE((EccPrivateKey{520, Seq(65, 1)}.ToECCPRIVATEKEYBLOB()));
  EXPECT_FALSE(EccPrivateKey{}.ToECCPRIVATEKEYBLOB());
}

TEST(RsaPublicKey, RecordFieldsAndNumbers) {
  RSAPUBLICKEYBLOB rec{};
  rec.AlgID = 0x00010000;
  rec.BitLen = 2048;
  for (int i = 0; i < 256; ++i) rec.Modulus[i] = static_cast<uint8_t>(i | 0x80);
  rec.PublicExponent[1] = 0x01;
  rec.PublicExponent[3] = 0x01;
  RsaPublicKey k = RsaPublicKeyFromBlob(rec);
  Bytes b = k.GetBytes();
  ASSERT_EQ(b.size(), 268u);
  EXPECT_EQ(0, std::memcmp(b.data(), &rec, sizeof rec));
  EXPECT_EQ(k.ToRsaPublicKey().Exponent, 65537u);
  EXPECT_EQ(k.ToRsaPublicKey().Modulus.size(), 256u);

  RsaPublicKey small{0x00010000, 1024, Seq(128, 0x80), {0x01, 0x00, 0x01}};
  auto r = small.ToRSAPUBLICKEYBLOB();
  ASSERT_TRUE(r);
  EXPECT_EQ(Bytes(r->Modulus, r->Modulus + 128), Bytes(128, 0));
  EXPECT_EQ(Bytes(r->Modulus + 128, r->Modulus + 256), Seq(128, 0x80));
  EXPECT_EQ(Bytes(r->PublicExponent, r->PublicExponent + 4), (Bytes{0, 1, 0, 1}));
  Bytes withSign = Seq(256, 0x80);
  withSign.insert(withSign.begin(), 0);  // a DER INTEGER's sign byte
  EXPECT_TRUE((RsaPublicKey{0x00010000, 2048, withSign, {3}}.ToRSAPUBLICKEYBLOB()));
  EXPECT_FALSE((RsaPublicKey{0x00010000, 2056, Seq(257, 1), {3}}.ToRSAPUBLICKEYBLOB()));
  RsaPublicKey longExp{0x00010000, 2048, Seq(256, 1), Seq(5, 1)};
  EXPECT_FALSE(longExp.ToRSAPUBLICKEYBLOB());
}

TEST(EnvelopedKey, BlobRoundTripAndDerCipherPart) {
  Sm2Key key;
  Bytes der = key.Encrypt(Seq(16, 1));
  auto cipher = ParseEccCipherText(der).value();
  EnvelopedKey k;
  k.Version = 1;
  k.SymmAlgID = 0x401;
  k.Bits = 256;
  k.EncryptedPriKey = Seq(64, 3);
  k.PubKey = ParseEccPublicKey(EccPublicKey{256, Seq(32, 1), Seq(32, 2)}.GetBytes()).value();
  k.ECCCipherBlob = cipher;
  Bytes b = k.GetBytes().value();
  EXPECT_EQ(b.size(), 208 + 164 + 16u);
  auto back = ParseEnvelopedKey(b);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->GetBytes().value(), b);
  EXPECT_EQ(back->SymmAlgID, 0x401u);
  EXPECT_EQ(back->PubKey, k.PubKey);

  // The cipher part may come as DER: it is recognised by its first byte.
  Bytes withDer(b.begin(), b.begin() + 208);
  withDer.insert(withDer.end(), der.begin(), der.end());
  auto fromDer = ParseEnvelopedKey(withDer);
  ASSERT_TRUE(fromDer) << fromDer.error();
  EXPECT_EQ(fromDer->ECCCipherBlob, cipher);

  EXPECT_FALSE(ParseEnvelopedKey(ByteView(b).first(200)));
  EXPECT_FALSE(ParseEnvelopedKey(ByteView(b).first(208)));
}

}  // namespace
}  // namespace mw::middleware::skf
