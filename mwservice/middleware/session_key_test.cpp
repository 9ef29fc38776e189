#include "mwservice/middleware/session_key.h"

#include <gtest/gtest.h>

#include <sstream>

#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/skf/sm2_fixture.h"
#include "mwservice/middleware/stream_test_support.h"

namespace mw::middleware {
namespace {

using namespace testing;
using softskf::certgen::KeyType;

const Bytes kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                    0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  return b;
}

CipherParam Param(uint32_t alg, uint32_t padding) {
  CipherParam p;
  if (alg == kAlgSm4Cbc) p.Iv = Bytes(16, 0x5a);
  p.PaddingType = padding;
  return p;
}

class SessionKeys : public OneKeyTest {
 protected:
  SessionKeyPtr Plain(uint32_t alg = kAlgSm4Ecb, const Bytes& key = kKey) {
    auto k = SetSymmKey(*device_, alg, key);
    EXPECT_TRUE(k) << k.error();
    return k ? *k : nullptr;
  }
  // The certificate of a container's encryption slot.
  CertPtr EncCert(const std::string& container) {
    auto certs = ContainerOf(app_, container)->GetCerts(CertKindCrypt);
    EXPECT_EQ(certs.size(), 1u);
    return certs.empty() ? nullptr : certs[0];
  }
};

// The key and the software cipher are two implementations of the same algorithms.
TEST_F(SessionKeys, KeyOnTheKeyEncryptsAsTheSoftwareCipher) {
  struct Case {
    uint32_t alg;
    uint32_t padding;
    size_t len;
  };
  for (const Case& c : std::vector<Case>{{kAlgSm4Ecb, 0, 16},
                                         {kAlgSm4Ecb, 0, 4112},
                                         {kAlgSm4Ecb, 1, 32},
                                         {kAlgSm4Cbc, 0, 48},
                                         {kAlgSm4Cbc, 1, 1},
                                         {kAlgSm4Cbc, 1, 4097}}) {
    SCOPED_TRACE(::testing::Message() << c.alg << "/" << c.padding << "/" << c.len);
    auto key = Plain(c.alg);
    ASSERT_TRUE(key);
    const Bytes data = Counting(c.len);
    auto soft = SymEncypt(c.alg, kKey, Param(c.alg, c.padding), data);
    ASSERT_TRUE(soft) << soft.error();
    auto onKey = key->Encrypt(Param(c.alg, c.padding), data);
    ASSERT_TRUE(onKey) << onKey.error();
    EXPECT_EQ(*onKey, *soft);
    auto back = key->Decrypt(Param(c.alg, c.padding), *onKey);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, data);

    // In steps, the pieces of any size.
    ASSERT_TRUE(key->EncryptInit(Param(c.alg, c.padding)));
    Bytes stepped;
    for (size_t at = 0; at < data.size(); at += 1000) {
      auto piece =
          key->EncryptUpdate(ByteView(data).subspan(at, std::min<size_t>(1000, data.size() - at)));
      ASSERT_TRUE(piece) << piece.error();
      stepped.insert(stepped.end(), piece->begin(), piece->end());
    }
    auto last = key->EncryptFinal();
    ASSERT_TRUE(last) << last.error();
    stepped.insert(stepped.end(), last->begin(), last->end());
    EXPECT_EQ(stepped, *soft);
    EXPECT_TRUE(key->Close());
  }
}

TEST_F(SessionKeys, StreamsWithShortReadsReportOncePerChunk) {
  const CipherParam p = Param(kAlgSm4Cbc, kPkcs5Padding);
  struct Case {
    size_t len;
    std::vector<int64_t> reports;
  };
  for (const Case& c : std::vector<Case>{
           {0, {}}, {1, {1}}, {4096, {4096}}, {4097, {4096, 4097}}, {8192, {4096, 8192}}}) {
    SCOPED_TRACE(c.len);
    auto key = Plain(kAlgSm4Cbc);
    ASSERT_TRUE(key);
    const Bytes data = Counting(c.len);
    ShortReads in(data, 100);
    std::istream reader(&in);
    std::ostringstream out;
    Reports reports;
    ASSERT_TRUE(key->EncryptStream(p, reader, out, reports.Fn()));
    EXPECT_EQ(reports.totals, c.reports);
    auto soft = SymEncypt(kAlgSm4Cbc, kKey, p, data);
    ASSERT_TRUE(soft);
    EXPECT_EQ(Str(out), *soft);

    ShortReads cipherIn(Str(out), 7);
    std::istream cipherReader(&cipherIn);
    std::ostringstream plain;
    ASSERT_TRUE(key->DecryptStream(p, cipherReader, plain, nullptr));
    EXPECT_EQ(Str(plain), data);
  }
}

TEST_F(SessionKeys, StreamsStopAtAFailedReadOrReport) {
  auto key = Plain();
  ASSERT_TRUE(key);
  const CipherParam p = Param(kAlgSm4Ecb, kNoPadding);
  ShortReads broken(Counting(3 * 4096), 512, 4096 + 10);
  std::istream reader(&broken);
  std::ostringstream out;
  auto s = key->EncryptStream(p, reader, out, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "读取数据失败");
  EXPECT_EQ(Str(out).size(), 4096u);  // what was written before stays

  ShortReads whole(Counting(3 * 4096), 4096);
  std::istream reader2(&whole);
  std::ostringstream out2;
  int calls = 0;
  auto stop = key->EncryptStream(p, reader2, out2, [&](int64_t) -> Status {
    return ++calls == 2 ? Status(Fail("cancelled")) : Status{};
  });
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message, "cancelled");
  EXPECT_EQ(calls, 2);
}

TEST_F(SessionKeys, BlockCipherRecordHoldsTheIvAtItsStart) {
  CipherParam p{Bytes{1, 2, 3}, kPkcs5Padding, 8};
  auto rec = GetBLOCKCIPHERPARAM(p);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->IVLen, 3u);
  EXPECT_EQ(Bytes(rec->IV, rec->IV + 4), (Bytes{1, 2, 3, 0}));
  EXPECT_EQ(rec->PaddingType, 1u);
  EXPECT_EQ(rec->FeedBitLen, 8u);
  EXPECT_EQ(GetBLOCKCIPHERPARAM({}).value().IVLen, 0u);
  // An IV beyond the record's field is refused rather than cut.
  EXPECT_EQ(GetBLOCKCIPHERPARAM({Bytes(33, 1)}).error(), MError(ErrParam));
  EXPECT_TRUE(GetBLOCKCIPHERPARAM({Bytes(32, 1)}));
}

// A key wrapped for a certificate is opened with that certificate's private key: the
// imported key encrypts as the original.
TEST_F(SessionKeys, ExportedUnderSm2AndRsaOpensWithTheRecipientsKey) {
  const Bytes block = Counting(16);
  auto key = Plain();
  ASSERT_TRUE(key);
  const Bytes expected = key->Encrypt({}, block).value();

  auto sm2Cert = EncCert("sm2");
  ASSERT_TRUE(sm2Cert);
  auto point = sm2Cert->GetSM2PublicKey().value();
  auto record = ExportPubKeySm2(*ContainerOf(app_, "sm2"), false).value();
  for (const RecipientKey& recipient : {RecipientKey(point), RecipientKey(record)}) {
    for (const char* format : {"asn1", "skf", "gm"}) {
      SCOPED_TRACE(format);
      auto wrapped = key->Export(KeyKindSm2, recipient, format);
      ASSERT_TRUE(wrapped) << wrapped.error();
      auto opened = ImportSessionKey(*ContainerOf(app_, "sm2"), kAlgSm4Ecb, 1, *wrapped);
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ((*opened)->Encrypt({}, block).value(), expected);
      (*opened)->Close();
    }
  }
  auto rsaCert = EncCert("rsa");
  ASSERT_TRUE(rsaCert);
  auto wrapped = key->Export(KeyKindRsa, rsaCert->GetRsaPublicKey().value(), "");
  ASSERT_TRUE(wrapped) << wrapped.error();
  auto opened = ImportSessionKey(*ContainerOf(app_, "rsa"), kAlgSm4Ecb, 2, *wrapped);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->Encrypt({}, block).value(), expected);

  EXPECT_EQ(key->Export(KeyKindRsa, point, "").error(), MError(ErrParam));
  EXPECT_EQ(key->Export(KeyKindSm2, rsaCert->GetRsaPublicKey().value(), "skf").error(),
            MError(ErrParam));
  EXPECT_EQ(key->Export(3, point, "skf").error(), MError(ErrUnsupportedAlg));
}

TEST_F(SessionKeys, ContainerMadeKeysOpenAtTheRecipient) {
  const Bytes block = Counting(16);
  auto sm2 = ContainerOf(app_, "sm2");
  auto rsa = ContainerOf(app_, "rsa");
  auto point = EncCert("sm2")->GetSM2PublicKey().value();
  auto rsaPub = EncCert("rsa")->GetRsaPublicKey().value();

  auto made = ExportSessionKey(*sm2, kAlgSm4Ecb, KeyKindSm2, point, "asn1");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->Wrapped.front(), 0x30);
  auto opened = ImportSessionKey(*sm2, kAlgSm4Ecb, 1, made->Wrapped);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->Encrypt({}, block).value(), made->Key->Encrypt({}, block).value());

  auto madeRsa = ExportSessionKey(*rsa, kAlgSm4Ecb, KeyKindRsa, rsaPub, "");
  ASSERT_TRUE(madeRsa) << madeRsa.error();
  auto openedRsa = ImportSessionKey(*rsa, kAlgSm4Ecb, 2, madeRsa->Wrapped);
  ASSERT_TRUE(openedRsa) << openedRsa.error();
  EXPECT_EQ((*openedRsa)->Encrypt({}, block).value(), madeRsa->Key->Encrypt({}, block).value());

  EXPECT_EQ(ExportSessionKey(*sm2, kAlgSm4Ecb, KeyKindSm2, rsaPub, "asn1").error(),
            MError(ErrParam));
  EXPECT_EQ(ExportSessionKey(*sm2, kAlgSm4Ecb, 5, point, "asn1").error(),
            MError(ErrUnsupportedAlg));

  auto generated = GenerateKey(*sm2, kAlgSm4Cbc);
  ASSERT_TRUE(generated) << generated.error();
  auto c = (*generated)->Encrypt(Param(kAlgSm4Cbc, 1), block);
  ASSERT_TRUE(c);
  EXPECT_EQ((*generated)->Decrypt(Param(kAlgSm4Cbc, 1), *c).value(), block);
}

// One SM2 point in 256 has an X whose first byte is zero; the key made for it is wrapped all
// the same (the recipient's key was told 248 bits and refused it).
TEST_F(SessionKeys, RecipientWhoseXStartsWithAZeroByte) {
  crypto::Sm2Point point;
  bool found = false;
  for (int tries = 0; tries < 5000 && !found; ++tries) {
    skf::testing::Sm2Key key;
    const std::vector<uint8_t> pub = key.Public();
    ASSERT_EQ(pub.size(), 65u);
    std::copy(pub.begin() + 1, pub.begin() + 33, point.x.begin());
    std::copy(pub.begin() + 33, pub.end(), point.y.begin());
    found = point.x[0] == 0;
  }
  ASSERT_TRUE(found) << "no such point in 5000 keys";
  auto rec = EccRecipient(point);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->BitLen, 256u);
  auto made = ExportSessionKey(*ContainerOf(app_, "sm2"), kAlgSm4Ecb, KeyKindSm2, point, "asn1");
  EXPECT_TRUE(made) << made.error();
}

TEST_F(SessionKeys, AgreementBetweenTwoKeysGivesBothTheSameKey) {
  KeyWith("b", "k2", {Sm2("peer")});
  UnloadAllDriver();
  Load();
  auto sponsorApp = LoggedIn(Find("k1"));
  auto responderApp = LoggedIn(Find("k2"));
  auto sponsor = ContainerOf(sponsorApp, "sm2");
  auto responder = ContainerOf(responderApp, "peer");
  const Bytes sponsorId = {'a', 'l', 'i', 'c', 'e'};
  const Bytes responderId = {'b', 'o', 'b'};
  auto sponsorPub = ExportPubKeySm2(*sponsor, false).value();
  auto responderPub = ExportPubKeySm2(*responder, false).value();

  auto begun = AgreementBegin(*sponsor, kAlgSm4Ecb, sponsorId);
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ(begun->TempPubKey.XCoordinate.size(), 32u);
  auto reply = AgreementResponse(*responder, kAlgSm4Ecb, sponsorPub, begun->TempPubKey, sponsorId,
                                 responderId);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->TempPubKey.YCoordinate.size(), 32u);
  auto ended = AgreementEnd(*sponsor, begun->Handle, responderPub, reply->TempPubKey, responderId);
  ASSERT_TRUE(ended) << ended.error();

  const Bytes block = Counting(16);
  auto a = (*ended)->Encrypt({}, block);
  auto b = reply->Key->Encrypt({}, block);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);

  // A wrong peer id gives the two sides different keys.
  auto again = AgreementBegin(*sponsor, kAlgSm4Ecb, sponsorId).value();
  auto other = AgreementResponse(*responder, kAlgSm4Ecb, sponsorPub, again.TempPubKey, sponsorId,
                                 responderId)
                   .value();
  Bytes wrongId = {'e', 'v', 'e'};
  auto mismatched = AgreementEnd(*sponsor, again.Handle, responderPub, other.TempPubKey, wrongId);
  ASSERT_TRUE(mismatched);
  EXPECT_NE((*mismatched)->Encrypt({}, block).value(), other.Key->Encrypt({}, block).value());

  Journal("a");
  for (uint32_t alg : {0x10000102u, 0x403u}) {
    EXPECT_EQ(AgreementBegin(*sponsor, alg, sponsorId).error().message, "不支持的对称算法");
    EXPECT_EQ(AgreementResponse(*sponsor, alg, sponsorPub, sponsorPub, sponsorId, responderId)
                  .error()
                  .message,
              "不支持的对称算法");
  }
  EXPECT_EQ(Journal("a"), "");
}

TEST_F(SessionKeys, OutsideSm2KeysOnTheDevice) {
  skf::testing::Sm2Key outside;
  const Bytes point = outside.Public();
  skf::EccPublicKey pub{256, Bytes(point.begin() + 1, point.begin() + 33),
                        Bytes(point.begin() + 33, point.end())};
  skf::EccPrivateKey pri{256, outside.Private()};
  const Bytes data = Counting(40);

  auto cipher = ExtEncrypt(*device_, kExtAlgSm2, pub, data);
  ASSERT_TRUE(cipher) << cipher.error();
  EXPECT_EQ(outside.Decrypt(*cipher), data);  // "asn1": what OpenSSL reads
  auto plain = ExtDecrypt(*device_, kExtAlgSm2, pri, outside.Encrypt(data));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, data);

  auto sig = ExtSign(*device_, kExtAlgSm2, pri, pub, data);
  ASSERT_TRUE(sig) << sig.error();
  // Checked in software over the pre-hash with the default id.
  crypto::Sm2Point p;
  std::copy(point.begin() + 1, point.begin() + 33, p.x.begin());
  std::copy(point.begin() + 33, point.end(), p.y.begin());
  auto e = crypto::Sm2PreHash(p, {}, data).value();
  EXPECT_TRUE(crypto::Sm2VerifyDigest(p, e, crypto::DecodeSm2Signature(*sig, false).value()));
  EXPECT_TRUE(ExtVerify(*device_, kExtAlgSm2, pub, data, *sig));
  Bytes changed = data;
  changed[0] ^= 1;
  EXPECT_FALSE(ExtVerify(*device_, kExtAlgSm2, pub, changed, *sig));

  EXPECT_EQ(ExtEncrypt(*device_, 2, pub, data).error().message, "不支持算法");
  EXPECT_EQ(ExtDecrypt(*device_, 2, pri, *cipher).error().message, "不支持算法");
  EXPECT_EQ(ExtSign(*device_, 2, pri, pub, data).error().message, "不支持算法");
  EXPECT_EQ(ExtVerify(*device_, 2, pub, data, *sig).error().message, "不支持算法");
}

}  // namespace
}  // namespace mw::middleware
