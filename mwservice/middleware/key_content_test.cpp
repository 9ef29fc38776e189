#include "mwservice/middleware/key_content.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/skf/sm2_fixture.h"

namespace mw::middleware {
namespace {

using namespace testing;
using softskf::certgen::KeyType;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

class KeyContent : public OneKeyTest {
 protected:
  skf::SKFDriver& Driver() { return *device_->Driver(); }
};

TEST_F(KeyContent, FilesAreReplacedWithTheirRightsAndAnnounced) {
  ASSERT_TRUE(WriteFile(*app_, "f1", B("hello"), false));
  Journal("a");
  auto info = Driver().GetFileInfo(app_->HApp(), "f1").value();
  EXPECT_EQ(info.FileSize, 5u);
  EXPECT_EQ(info.ReadRights, 0xFFu);
  EXPECT_EQ(info.WriteRights, 0xFFu);

  // The same name again: the old file goes, the new one has the new size and, private, the
  // user's rights for both reading and writing.
  app_->SetLogined(true);
  ASSERT_TRUE(WriteFile(*app_, "f1", B("a longer text"), true));
  info = Driver().GetFileInfo(app_->HApp(), "f1").value();
  EXPECT_EQ(info.FileSize, 13u);
  EXPECT_EQ(info.ReadRights, 0x10u);
  EXPECT_EQ(info.WriteRights, 0x10u);
  EXPECT_EQ(ReadFile(*app_, "f1").value(), B("a longer text"));
  auto journal = Journal("a");
  EXPECT_LT(journal.find("SKF_DeleteFile"), journal.find("SKF_CreateFile")) << journal;

  EXPECT_TRUE(ExistFile(*app_, "f1").value());
  EXPECT_FALSE(ExistFile(*app_, "F1").value());
  ASSERT_TRUE(DeleteFile(*app_, "f1"));
  EXPECT_FALSE(ExistFile(*app_, "f1").value());
  EXPECT_FALSE(DeleteFile(*app_, "f1"));
  EXPECT_FALSE(ReadFile(*app_, "f1"));
  EXPECT_EQ(Events(), Sorted({Change(5, "f1"), Change(5, "f1"), Change(6, "f1")}));

  // A write failing after the old file was deleted leaves no file and fires nothing.
  ASSERT_TRUE(WriteFile(*app_, "f2", B("old"), false));
  Events();
  SetFault("a", "SKF_CreateFile", 1, SAR_FILEERR);
  auto failed = WriteFile(*app_, "f2", B("new"), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, SAR_FILEERR);
  EXPECT_FALSE(ExistFile(*app_, "f2").value());
  EXPECT_EQ(Events(), std::vector<Seen>{});
}

// A private write before the login touches no file, so the public one of the name keeps its
// content; a write that fails once the file is made takes the file away again.
TEST_F(KeyContent, APrivateWriteWaitsForTheLoginAndAFailedWriteLeavesNoFile) {
  ASSERT_TRUE(WriteFile(*app_, "f1", B("public"), false));
  Events();
  Journal("a");
  ASSERT_FALSE(app_->IsLogined());
  auto refused = WriteFile(*app_, "f1", B("secret"), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(refused.error().message, "设备还没有登录");
  EXPECT_EQ(Journal("a"), "");
  EXPECT_EQ(ReadFile(*app_, "f1").value(), B("public"));
  EXPECT_FALSE(WriteFile(*app_, "new", B("secret"), true));
  EXPECT_FALSE(ExistFile(*app_, "new").value());

  // Logged in: the key refuses the content after the file was made, public or private.
  app_->SetLogined(true);
  for (bool isPrivate : {false, true}) {
    SetFault("a", "SKF_WriteFile", 1, SAR_FILEERR);
    auto failed = WriteFile(*app_, "f1", B("new content"), isPrivate);
    ASSERT_FALSE(failed) << isPrivate;
    EXPECT_EQ(failed.error().code, SAR_FILEERR);
    EXPECT_FALSE(ExistFile(*app_, "f1").value()) << isPrivate;
    ASSERT_TRUE(WriteFile(*app_, "f1", B("public"), false));
  }
  Events();

  // A key that dropped the login by itself answers the write so: the flag follows it, and the
  // next private write is refused before anything is touched.
  ForgetLogins("a", "k1");
  EXPECT_EQ(WriteFile(*app_, "f2", B("secret"), true).error().code, SAR_USER_NOT_LOGGED_IN);
  EXPECT_FALSE(app_->IsLogined());
  Journal("a");
  EXPECT_FALSE(WriteFile(*app_, "f1", B("secret"), true));
  EXPECT_EQ(Journal("a"), "");
  EXPECT_EQ(ReadFile(*app_, "f1").value(), B("public"));
  EXPECT_EQ(Events(), std::vector<Seen>{});
}

TEST_F(KeyContent, ApplicationsAndContainersJoinAndLeaveTheTree) {
  auto made = CreateContainer(*app_, "new");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(app_->GetContainer("new").value(), *made);
  EXPECT_TRUE((*made)->GetCerts(CertKindAll).empty());
  EXPECT_FALSE(CreateContainer(*app_, "new"));  // the key refuses a second one
  ASSERT_TRUE(Delete(**made));
  EXPECT_FALSE(app_->GetContainer("new"));
  auto onKey = Driver().EnumContainer(app_->HApp()).value();
  EXPECT_EQ(std::count(onKey.begin(), onKey.end(), "new"), 0);
  EXPECT_EQ(Events(), Sorted({Change(10, "new"), Change(9, "new")}));

  // Applications need the device authentication on the soft key.
  CreateAppParam p{"APP2", "11223344", 5, "55667788", 4, 0xFF};
  auto refused = CreateApp(*device_, p);
  ASSERT_FALSE(refused);
  EXPECT_NE(LogText().find("[ERROR] CreateApp"), std::string::npos);
  ASSERT_TRUE(Auth(*device_));
  auto app2 = CreateApp(*device_, p);
  ASSERT_TRUE(app2) << app2.error();
  EXPECT_EQ(device_->GetApp("APP2").value(), *app2);
  EXPECT_TRUE(Driver().VerifyPIN((*app2)->HApp(), USER_TYPE, "55667788").Err);
  ASSERT_TRUE(Auth(*device_));
  ASSERT_TRUE(Delete(**app2));
  EXPECT_FALSE(device_->GetApp("APP2"));
  EXPECT_EQ(device_->GetApps().size(), 1u);
  EXPECT_EQ(Events(), Sorted({Change(8, "APP2"), Change(7, "APP2")}));
}

// A key that has forgotten the login: the hook logs in and the call is made once more.
TEST_F(KeyContent, ChangesThatNeedTheLoginAskTheHookOnce) {
  struct PinHook : DeviceAppLoginer {
    int calls = 0;
    Status Login(const AppPtr& app) override {
      ++calls;
      return middleware::Login(*app, kUserPin);
    }
  };
  auto hook = std::make_shared<PinHook>();
  SetDeviceAppLoginer(hook);
  ASSERT_TRUE(Driver().ClearSecureState(app_->HApp()));
  app_->SetLogined(false);
  auto c = CreateContainer(*app_, "after-login");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(hook->calls, 1);
  ASSERT_TRUE(Driver().ClearSecureState(app_->HApp()));
  EXPECT_TRUE(GenKeyPair(**c, KeyKindSm2, 0));
  EXPECT_EQ(hook->calls, 2);

  SetDeviceAppLoginer(nullptr);
  ASSERT_TRUE(Driver().ClearSecureState(app_->HApp()));
  EXPECT_EQ(GenKeyPair(**c, KeyKindSm2, 0).error(), MError(ErrNoUi));
  EXPECT_EQ(CreateContainer(*app_, "no-hook").error(), MError(ErrNoUi));
}

TEST_F(KeyContent, KeyPairsAndTheirPublicKeys) {
  auto c = CreateContainer(*app_, "gen").value();
  Events();
  Journal("a");
  EXPECT_EQ(GenKeyPair(*c, 3, 256).error(), MError(ErrUnsupportedAlg));
  EXPECT_EQ(Journal("a"), "");

  auto sm2 = GenKeyPair(*c, KeyKindSm2, 12345);  // the bit length is not used for SM2
  ASSERT_TRUE(sm2) << sm2.error();
  auto& ecc = std::get<skf::EccPublicKey>(*sm2);
  EXPECT_EQ(ecc.BitLen, 256u);
  ASSERT_EQ(ecc.XCoordinate.size(), 64u);
  auto exported = ExportPubKeySm2(*c, true).value();
  ASSERT_EQ(exported.XCoordinate.size(), 32u);
  EXPECT_EQ(exported.XCoordinate, Bytes(ecc.XCoordinate.begin() + 32, ecc.XCoordinate.end()));
  EXPECT_EQ(exported.YCoordinate, Bytes(ecc.YCoordinate.begin() + 32, ecc.YCoordinate.end()));

  auto r = CreateContainer(*app_, "genrsa").value();
  auto rsa = GenKeyPair(*r, KeyKindRsa, 1024);
  ASSERT_TRUE(rsa) << rsa.error();
  auto& rec = std::get<skf::RsaPublicKey>(*rsa);
  EXPECT_EQ(rec.AlgID, SGD_RSA);
  EXPECT_EQ(rec.BitLen, 1024u);
  EXPECT_EQ(rec.Modulus.size(), 256u);
  EXPECT_EQ(rec.PublicExponent.size(), 4u);
  EXPECT_EQ(ExportPubKeyRsa(*r, true).value(), rec);
  EXPECT_EQ(Events(), Sorted({Change(10, "genrsa"), Change(2, "gen"), Change(2, "genrsa")}));

  Bytes shortRecord(267, 1);
  Control<decltype(SoftSKF_SetCannedOutput)>("a", "SoftSKF_SetCannedOutput")(
      "SKF_ExportPublicKey", shortRecord.data(), static_cast<ULONG>(shortRecord.size()), 0);
  EXPECT_EQ(ExportPubKeyRsa(*r, true).error().message, "数据长度错误");
  Control<decltype(SoftSKF_ClearFaults)>("a", "SoftSKF_ClearFaults")();
}

TEST_F(KeyContent, CertificateImportReReadsTheContainerEvenWhenItFails) {
  auto c = CreateContainer(*app_, "imp").value();
  auto pub = std::get<skf::EccPublicKey>(GenKeyPair(*c, KeyKindSm2, 0).value());
  auto pem = softskf::certgen::Sm2PublicPemFromPoint(pub.GetGMBytes()).value();
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "imported"}};
  spec.publicPem = pem;
  spec.keyUsage = softskf::certgen::kDigitalSignature;
  auto cert = softskf::certgen::Issue(TestCa(KeyType::SM2), spec).value();
  Events();

  ASSERT_TRUE(ImportCert(*c, true, cert.der));
  auto certs = c->GetCerts(CertKindAll);
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(certs[0]->GetSubjectItem(0).value_or(""), "imported");
  EXPECT_EQ(Events(), (std::vector<Seen>{Change(3, "imp")}));

  CertPtr before = certs[0];
  auto failed = ImportCert(*c, false, B("not a certificate"));
  ASSERT_FALSE(failed);
  auto after = c->GetCerts(CertKindAll);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before);  // read again from the key
  EXPECT_EQ(Events(), (std::vector<Seen>{Change(3, "imp")}));
}

TEST_F(KeyContent, KeyPairsImportedFromEnvelopes) {
  auto sm2 = ContainerOf(app_, "sm2");
  auto signPub = ExportPubKeySm2(*sm2, true).value();
  skf::testing::Sm2Key pair;
  ASSERT_TRUE(ImportKeyPairSm2(*sm2, Envelope(pair, signPub)));
  Bytes gm = pair.Public();
  EXPECT_EQ(ExportPubKeySm2(*sm2, false).value().GetGMBytes(), gm);
  // Enveloped for another key's signing key: refused, no event.
  skf::testing::Sm2Key stranger;
  const Bytes sp = stranger.Public();
  skf::EccPublicKey strangerPub{256, Bytes(sp.begin() + 1, sp.begin() + 33),
                                Bytes(sp.begin() + 33, sp.end())};
  EXPECT_FALSE(ImportKeyPairSm2(*sm2, Envelope(pair, strangerPub)));
  EXPECT_EQ(Events(), (std::vector<Seen>{Change(4, "sm2")}));

  // The encryption certificate with its enveloped key, both Base64.
  skf::testing::Sm2Key encPair;
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "cfca-enc"}};
  spec.publicPem = softskf::certgen::Sm2PublicPemFromPoint(encPair.Public()).value();
  spec.keyUsage = softskf::certgen::kKeyEncipherment;
  auto cert = softskf::certgen::Issue(TestCa(KeyType::SM2), spec).value();
  auto envBytes = Envelope(encPair, signPub).GetBytes().value();
  auto b64 = [](const Bytes& b) {
    return common::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  };
  ASSERT_TRUE(ImportEncryptCert_CFCA(*sm2, b64(cert.der), b64(envBytes)));
  auto enc = sm2->GetCerts(CertKindCrypt);
  ASSERT_EQ(enc.size(), 1u);
  EXPECT_EQ(enc[0]->GetSubjectItem(0).value_or(""), "cfca-enc");
  EXPECT_EQ(Events(), (std::vector<Seen>{Change(3, "sm2")}));

  // RSA: the PKCS#1 private key under SM4-ECB with a PKCS#5 filler, the SM4 key wrapped for
  // the container's signing key.
  auto rsa = ContainerOf(app_, "rsa");
  auto key = softskf::certgen::GenerateKey(KeyType::RSA, 1024).value();
  BIO* bio = BIO_new_mem_buf(key.privatePem.data(), static_cast<int>(key.privatePem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(pkey, nullptr);
  unsigned char* der = nullptr;
  int derLen = i2d_PrivateKey(pkey, &der);
  ASSERT_GT(derLen, 0);
  Bytes pkcs1(der, der + derLen);
  OPENSSL_free(der);
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, "n", &n), 1);
  Bytes modulus(BN_num_bytes(n));
  BN_bn2bin(n, modulus.data());
  BN_free(n);
  EVP_PKEY_free(pkey);

  const Bytes symKey(16, 0x42);
  auto padded = NewPadding(kPkcs5Padding).value()->Pad(pkcs1, 16);
  auto encrypted = SymEncypt(kAlgSm4Ecb, symKey, {}, padded).value();
  auto signRsa = ExportPubKeyRsa(*rsa, true).value().ToRsaPublicKey();
  crypto::RsaPublicKey wrapTo{signRsa.Modulus, {0x01, 0x00, 0x01}};
  auto wrapped = crypto::RsaEncrypt(wrapTo, symKey).value();
  ASSERT_TRUE(ImportKeyPairRsa(*rsa, SGD_SM4_ECB, wrapped, encrypted));
  EXPECT_EQ(ExportPubKeyRsa(*rsa, false).value().ToRsaPublicKey().Modulus, modulus);
  // Another SM4 key under the same wrapping opens no private key.
  auto otherWrap = crypto::RsaEncrypt(wrapTo, Bytes(16, 0x43)).value();
  EXPECT_FALSE(ImportKeyPairRsa(*rsa, SGD_SM4_ECB, otherWrap, encrypted));
  EXPECT_EQ(Events(), (std::vector<Seen>{Change(4, "rsa")}));

  // Encryption under the new key in software opens on the key.
  auto cipher = EncryptPubKeyRsa(B("secret"), ExportPubKeyRsa(*rsa, false).value()).value();
  EXPECT_EQ(DecryptRsa_SHECA(*rsa, cipher, 0).value(), B("secret"));
  // The block of a bare number is no encryption block.
  EXPECT_EQ(DecryptRsa_SHECA(*rsa, Bytes(128, 0x00), 0).error().message, "数据填充错误");
}

// The vendor decryption's block, as a library hands it out, and what is left of it.
TEST_F(KeyContent, VendorRsaDecryptionRemovesTheEncryptionPadding) {
  auto rsa = ContainerOf(app_, "rsa");
  const Bytes filler(8, 0xAB);
  auto block = [&](Bytes head, size_t fill, Bytes tail) {
    head.insert(head.end(), filler.begin(), filler.begin() + static_cast<std::ptrdiff_t>(fill));
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    Bytes block;
    std::optional<Bytes> message;
  };
  for (const Case& c : std::vector<Case>{
           {block({0, 2}, 8, {0, 'h', 'i'}), B("hi")},
           {block({2}, 8, {0, 'h', 'i'}), B("hi")},  // leading zero dropped by the library
           {block({0, 2}, 8, {0}), Bytes{}},
           {block({0, 2}, 7, {0, 'h', 'i'}), std::nullopt},  // filler too short
           {block({0, 2}, 8, {'h', 'i'}), std::nullopt},     // no separator
           {block({0, 1}, 8, {0, 'h', 'i'}), std::nullopt},  // a signature block
           {Bytes{0}, std::nullopt}}) {
    Control<decltype(SoftSKF_SetCannedOutput)>("a", "SoftSKF_SetCannedOutput")(
        "SKF_RSADecrypt", c.block.data(), static_cast<ULONG>(c.block.size()), 0);
    auto plain = DecryptRsa_SHECA(*rsa, Bytes(128, 1), 1);
    if (c.message) {
      ASSERT_TRUE(plain) << plain.error();
      EXPECT_EQ(*plain, *c.message);
    } else {
      ASSERT_FALSE(plain);
      EXPECT_EQ(plain.error().message, "数据填充错误");
    }
  }
  Control<decltype(SoftSKF_ClearFaults)>("a", "SoftSKF_ClearFaults")();
}

TEST_F(KeyContent, ESealKeysEncryptAsSm4) {
  auto sm2 = ContainerOf(app_, "sm2");
  const Bytes symKey(16, 0x17);
  auto encPoint = PointOf(ExportPubKeySm2(*sm2, false).value());
  auto wrapped = crypto::Sm2Encrypt(encPoint, symKey).value();           // the "asn1" form
  ASSERT_TRUE(EpsImportSymmKey(*sm2, (int64_t{1} << 32) | 3, wrapped));  // low 32 bits: 3
  const Bytes data(32, 0x61);
  EpsParam p{3, SGD_SM4_ECB, {}, 0, {}};
  auto c = EpsEncrypt(*app_, p, data);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, SymEncypt(kAlgSm4Ecb, symKey, {}, data).value());
  EXPECT_EQ(EpsDecrypt(*app_, p, *c).value(), data);
  auto mac = EpsMac(*app_, {3, SGD_SM4_CBC, {}, 0, {}}, data);
  ASSERT_TRUE(mac) << mac.error();
  auto cbc = SymEncypt(kAlgSm4Cbc, symKey, {Bytes(16, 0)}, data).value();
  EXPECT_EQ(*mac, Bytes(cbc.end() - 16, cbc.end()));
  EXPECT_EQ(Events(), std::vector<Seen>{});
}

}  // namespace
}  // namespace mw::middleware
