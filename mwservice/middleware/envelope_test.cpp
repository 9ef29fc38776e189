#include "mwservice/middleware/envelope.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pkcs7.h"
#include "mwservice/middleware/pkcs7_test_support.h"

namespace mw::middleware {
namespace {

using softskf::certgen::KeyType;
using namespace testing;
namespace oid = pkcs7::oid;

const Bytes kContent = Ascii("信封里的内容 enveloped content, longer than one block of any cipher");

constexpr common::SymAlg kDes = 0x10000202;
constexpr common::SymAlg kDes3 = 0x10000302;
constexpr common::SymAlg kAes = 0x10000102;
constexpr common::SymAlg kSm4 = 0x402;
constexpr common::SymAlg kSm1 = 0x102;

struct DecodedEnvelope {
  common::der::Oid outerType;
  int64_t version = -1;
  std::vector<Bytes> recipientInfos;  // as written
  common::der::Oid contentType;
  common::der::Oid cipher;
  Bytes iv;
  bool cipherTextConstructed = false;
  int cipherTextPieces = 0;
  bool extraFields = false;
};

DecodedEnvelope Decode(const Bytes& env) {
  DecodedEnvelope d;
  common::der::Reader top(env);
  auto ci = top.Sequence().value();
  d.outerType = ci.ReadOid().value();
  auto ed = ci.Explicit(0).value().Sequence().value();
  d.version = ed.ReadInt64().value();
  auto ris = ed.Set().value();
  while (!ris.AtEnd()) d.recipientInfos.push_back(ris.Next().value().RawBytes());
  auto eci = ed.Sequence().value();
  EXPECT_TRUE(ed.AtEnd());
  d.contentType = eci.ReadOid().value();
  auto alg = eci.Sequence().value();
  d.cipher = alg.ReadOid().value();
  d.iv = alg.ReadOctetString().value();
  EXPECT_TRUE(alg.AtEnd());
  auto content = eci.Next().value();
  EXPECT_EQ(content.tag.number, 0u);
  EXPECT_EQ(content.tag.cls, common::der::TagClass::Context);
  d.cipherTextConstructed = content.tag.constructed;
  if (content.tag.constructed) {
    auto pieces = eci.Into(content).value();
    while (!pieces.AtEnd()) {
      pieces.ReadOctetString().value();
      ++d.cipherTextPieces;
    }
  }
  d.extraFields = !eci.AtEnd();
  return d;
}

struct DecodedRecipient {
  int64_t version;
  Bytes issuer;
  Bytes serial;
  Bytes algorithm;  // as written
  Bytes encryptedKey;
};

DecodedRecipient DecodeRecipient(const Bytes& ri) {
  common::der::Reader r(ri);
  auto s = r.Sequence().value();
  DecodedRecipient d;
  d.version = s.ReadInt64().value();
  auto ias = s.Sequence().value();
  d.issuer = ias.Next().value().RawBytes();
  d.serial = ias.Next().value().ContentBytes();
  d.algorithm = s.Next().value().RawBytes();
  d.encryptedKey = s.ReadOctetString().value();
  return d;
}

Bytes AlgorithmId(std::string_view dotted) {
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& s) { s.WriteOid(common::der::Oid::Literal(dotted)); });
  return w.Data();
}

TEST(Envelope, SoftwareFormsOfEachCipher) {
  auto sm2 = TestPki::Get().Cert(KeyType::SM2, 0);
  auto rsa = TestPki::Get().Cert(KeyType::RSA, 0);
  struct Case {
    common::SymAlg id;
    const char* gm;
    const char* compat;
    size_t iv;
  } cases[] = {
      {kDes, "1.3.14.3.2.7", "1.3.14.3.2.7", 8},
      {kDes3, "1.2.840.113549.3.7", "1.2.840.113549.3.7", 8},
      {kAes, "2.16.840.1.101.3.4.1.2", "2.16.840.1.101.3.4.1.2", 16},
      {kSm4, "1.2.156.10197.1.104.2", "1.2.156.10197.6.3.2", 16},
  };
  for (const Case& c : cases) {
    for (bool compat : {false, true}) {
      SCOPED_TRACE(std::string(compat ? c.compat : c.gm));
      const std::vector<std::string> to = {sm2->B64Cert(), rsa->B64Cert()};
      Bytes env = compat ? Pkcs7EnvelopCompat(kContent, to, c.id, false, false, nullptr).value()
                         : Pkcs7Envelop(kContent, to, c.id, false, false, nullptr).value();
      DecodedEnvelope d = Decode(env);
      EXPECT_EQ(d.outerType, compat ? oid::kEnvelopedData : oid::kEnvelopedDataGm);
      EXPECT_EQ(d.version, 0);
      EXPECT_EQ(d.contentType, oid::kData);
      EXPECT_EQ(d.cipher.ToText(), compat ? c.compat : c.gm);
      EXPECT_EQ(d.iv.size(), c.iv);
      EXPECT_TRUE(d.cipherTextConstructed);
      EXPECT_EQ(d.cipherTextPieces, 1);
      EXPECT_FALSE(d.extraFields);
      EXPECT_EQ(Pkcs7UnEvelop(env, sm2.get(), false).value(), kContent);
      EXPECT_EQ(Pkcs7UnEvelop(env, rsa.get(), false).value(), kContent);
    }
  }
}

TEST(Envelope, ThreeRecipientsSortedAndSharingOneKey) {
  std::unique_ptr<SoftKeyCert> certs[] = {TestPki::Get().Cert(KeyType::RSA, 1),
                                          TestPki::Get().Cert(KeyType::SM2, 1),
                                          TestPki::Get().Cert(KeyType::SM2, 2)};
  std::vector<std::string> to;
  for (auto& c : certs) to.push_back(c->B64Cert());
  Bytes env = Pkcs7Envelop(kContent, to, kSm4, false, false, nullptr).value();
  std::reverse(to.begin(), to.end());
  Bytes reversed = Pkcs7Envelop(kContent, to, kSm4, false, false, nullptr).value();

  DecodedEnvelope d = Decode(env);
  ASSERT_EQ(d.recipientInfos.size(), 3u);
  EXPECT_TRUE(std::is_sorted(d.recipientInfos.begin(), d.recipientInfos.end()));
  // Sorted whatever the order given (the encodings differ from one envelope to the next, as
  // the wrapped keys do).
  auto again = Decode(reversed).recipientInfos;
  EXPECT_EQ(again.size(), 3u);
  EXPECT_TRUE(std::is_sorted(again.begin(), again.end()));

  std::optional<Bytes> contentKey;
  for (auto& c : certs) {
    const Certificate& cert = c->GetCertificate();
    const Bytes serial(cert.Parsed().serialDer.begin() + 2, cert.Parsed().serialDer.end());
    auto it = std::find_if(d.recipientInfos.begin(), d.recipientInfos.end(),
                           [&](const Bytes& ri) { return DecodeRecipient(ri).serial == serial; });
    ASSERT_NE(it, d.recipientInfos.end());
    DecodedRecipient r = DecodeRecipient(*it);
    EXPECT_EQ(r.version, 0);
    EXPECT_EQ(r.issuer, cert.Parsed().issuer.der);
    EXPECT_EQ(r.algorithm,
              AlgorithmId(cert.IsSM2() ? "1.2.156.10197.1.301.3" : "1.2.840.113549.1.1.1"));
    Bytes key = c->Decrypt(r.encryptedKey).value();
    EXPECT_EQ(key.size(), 16u);
    if (contentKey) {
      EXPECT_EQ(key, *contentKey);
    }
    contentKey = key;
    EXPECT_EQ(Pkcs7UnEvelop(env, c.get(), false).value(), kContent);
  }
}

TEST(Envelope, AlgorithmAndFlagErrors) {
  auto sm2 = TestPki::Get().Cert(KeyType::SM2, 0);
  auto other = TestPki::Get().Cert(KeyType::SM2, 1);
  const std::vector<std::string> one = {sm2->B64Cert()};
  const std::vector<std::string> two = {sm2->B64Cert(), other->B64Cert()};

  EXPECT_EQ(Pkcs7Envelop(kContent, one, kSm1, false, false, nullptr).error(),
            MError(ErrUnsupportedAlg));
  for (bool device : {false, true}) {
    for (bool gm : {false, true}) {
      EXPECT_EQ(Pkcs7Envelop(kContent, one, 0x202, device, gm, sm2.get()).error().What(),
                "不支持的算法");
      EXPECT_EQ(Pkcs7EnvelopCompat(kContent, one, 0x401, device, gm, sm2.get()).error().What(),
                "不支持的算法");
    }
  }
  EXPECT_EQ(Pkcs7Envelop(kContent, two, kSm4, true, true, sm2.get()).error().What(),
            "不支持输入多个解密人证书");
  EXPECT_FALSE(Pkcs7Envelop(kContent, one, kSm4, true, false, nullptr));
  // A certificate whose key stays in software has no device forms.
  EXPECT_EQ(Pkcs7Envelop(kContent, one, kSm4, true, false, sm2.get()).error(),
            MError(ErrOperationNotSupported));
  // A recipient that does not parse.
  EXPECT_FALSE(Pkcs7Envelop(kContent, {sm2->B64Cert(), "AAAA"}, kSm4, false, false, nullptr));
}

// A device stand-in for the GM SKF standard form: the content key is made and wrapped under the
// certificate's own key, and the wrapper answers only for that certificate.
class GmSkfKeyCert : public SoftKeyCert {
 public:
  using SoftKeyCert::SoftKeyCert;
  class Encrypter : public ContentEncrypter {
   public:
    explicit Encrypter(GmSkfKeyCert& owner) : owner_(owner) {}
    Result<EncryptedContent> Encrypt(const EnvelopeCipher& cipher, ByteView content) override {
      auto soft = SoftContentEncrypter().Encrypt(cipher, content).value();
      Bytes wrapped = soft.wrapper->Wrapper(owner_.B64Cert()).value();
      soft.wrapper = std::make_unique<GmSkfStdCertKeyWrapper>(wrapped, owner_.B64Cert());
      return soft;
    }

   private:
    GmSkfKeyCert& owner_;
  };
  Result<std::unique_ptr<ContentEncrypter>> DeviceEncrypter(bool gmSkfStd) override {
    if (!gmSkfStd) return Fail("only the GM SKF form");
    return std::unique_ptr<ContentEncrypter>(std::make_unique<Encrypter>(*this));
  }
};

TEST(Envelope, GmSkfStandardFormTakesOnlyTheKeysOwnCertificate) {
  auto base = TestPki::Get().Cert(KeyType::SM2, 0);
  auto other = TestPki::Get().Cert(KeyType::SM2, 1);
  GmSkfKeyCert own(base->Key(), base->GetCertificate());
  Bytes env = Pkcs7Envelop(kContent, {own.B64Cert()}, kSm4, true, true, &own).value();
  EXPECT_EQ(Pkcs7UnEvelop(env, &own, false).value(), kContent);
  std::string wrapped = own.B64Cert();
  wrapped.insert(64, "\r\n");
  EXPECT_TRUE(Pkcs7Envelop(kContent, {wrapped}, kSm4, true, true, &own));
  EXPECT_EQ(Pkcs7Envelop(kContent, {other->B64Cert()}, kSm4, true, true, &own).error().What(),
            "使用的加密证书不一致");
}

TEST(Envelope, RecipientLookupAndOpeningErrors) {
  auto a = TestPki::Get().Cert(KeyType::SM2, 0);
  auto b = TestPki::Get().Cert(KeyType::RSA, 0);
  auto stranger = TestPki::Get().Cert(KeyType::SM2, 2);
  Bytes env =
      Pkcs7Envelop(kContent, {a->B64Cert(), b->B64Cert()}, kAes, false, false, nullptr).value();
  Bytes signedMsg = Pkcs7Sign(kContent, *a, false).value();

  // The first candidate, in list order, that the envelope names.
  KeyCert* list[] = {stranger.get(), b.get(), a.get()};
  EXPECT_EQ(Pkcs7GetRecipientor(env, list).value(), b.get());
  KeyCert* none[] = {stranger.get()};
  EXPECT_EQ(Pkcs7GetRecipientor(env, none).error(), MError(ErrNoDecryptCert));
  EXPECT_EQ(Pkcs7GetRecipientor(signedMsg, list).error(), MError(ErrNoDecryptCert));
  EXPECT_EQ(Pkcs7UnEvelop(env, nullptr, false, list).value(), kContent);
  EXPECT_EQ(Pkcs7UnEvelop(env, nullptr, false, none).error(), MError(ErrNoDecryptCert));

  // An unknown content cipher: AES-128-CBC renamed AES-192-CBC.
  Bytes renamed = env;
  common::der::Writer from, to;
  from.WriteOid(common::der::Oid::Literal("2.16.840.1.101.3.4.1.2"));
  to.WriteOid(common::der::Oid::Literal("2.16.840.1.101.3.4.1.22"));
  ASSERT_EQ(Replace(renamed, from.Data(), to.Data()), 1);
  // A recipient whose encrypted key is not the one wrapped for it.
  Bytes badKey = env;
  badKey[badKey.size() - 40] ^= 1;

  struct Case {
    const char* name;
    Bytes input;
    KeyCert* cert;
    std::string error;
  } cases[] = {
      {"empty", {}, a.get(), "pkcs7: input data is empty"},
      {"signed", signedMsg, a.get(), "pkcs7: content data is a decryptable data type"},
      {"stranger", env, stranger.get(), "pkcs7: no enveloped recipient for provided certificate"},
      {"cipher", renamed, a.get(),
       "pkcs7: cannot decrypt data: only RSA, DES, DES-EDE3, AES-256-CBC and AES-128-GCM "
       "supported"},
  };
  for (const Case& c : cases) {
    auto r = Pkcs7UnEvelop(c.input, c.cert, false);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().What(), c.error) << c.name;
  }
  // A changed cipher text does not open to the content.
  auto changed = Pkcs7UnEvelop(badKey, a.get(), false);
  EXPECT_TRUE(!changed || *changed != kContent);

  // SM4 opens on the key with the use-device flag; a software key has no device.
  Bytes sm4 = Pkcs7Envelop(kContent, {a->B64Cert()}, kSm4, false, false, nullptr).value();
  EXPECT_EQ(Pkcs7UnEvelop(sm4, a.get(), true).error(), MError(ErrOperationNotSupported));
  EXPECT_EQ(Pkcs7UnEvelop(sm4, a.get(), false).value(), kContent);
}

TEST(Envelope, BerEnvelopeOpensLikeItsDerForm) {
  auto a = TestPki::Get().Cert(KeyType::SM2, 0);
  Bytes env = Pkcs7Envelop(kContent, {a->B64Cert()}, kSm4, false, false, nullptr).value();
  Bytes ber = ToBer(env);
  ASSERT_NE(ber, env);
  EXPECT_EQ(Pkcs7UnEvelop(ber, a.get(), false).value(), kContent);
  EXPECT_EQ(Pkcs7Verify(ber).error().What(), "pkcs7: Message has no signers");
}

// OpenSSL's CMS code is an independent reader and writer of the compatible RSA envelope.
TEST(Envelope, CompatibleRsaEnvelopeAgreesWithOpenssl) {
  auto rsa = TestPki::Get().Cert(KeyType::RSA, 0);
  TempDir dir;
  const std::string cert = dir.File("cert.pem");
  const std::string key = dir.File("key.pem");
  ASSERT_TRUE(
      softskf::certgen::WriteFile(cert, softskf::certgen::Cert{rsa->GetCertificate().Raw()}.Pem()));
  ASSERT_TRUE(softskf::certgen::WriteFile(key, rsa->Key().privatePem));

  for (auto [id, name] : {std::pair{kAes, "-aes128"}, {kDes3, "-des3"}}) {
    SCOPED_TRACE(name);
    Bytes env = Pkcs7EnvelopCompat(kContent, {rsa->B64Cert()}, id, false, false, nullptr).value();
    ASSERT_TRUE(softskf::certgen::WriteFile(dir.File("env.der"), env));
    auto opened =
        RunProgram({"openssl", "cms", "-decrypt", "-inform", "DER", "-in", dir.File("env.der"),
                    "-recip", cert, "-inkey", key, "-binary", "-out", dir.File("out.bin")});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(ReadFile(dir.File("out.bin")), kContent);

    // And what OpenSSL writes opens here.
    ASSERT_TRUE(softskf::certgen::WriteFile(dir.File("in.bin"), kContent));
    auto made =
        RunProgram({"openssl", "cms", "-encrypt", name, "-binary", "-in", dir.File("in.bin"),
                    "-outform", "DER", "-out", dir.File("cms.der"), cert});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(Pkcs7UnEvelop(ReadFile(dir.File("cms.der")), rsa.get(), false).value(), kContent);
  }
}

}  // namespace
}  // namespace mw::middleware
