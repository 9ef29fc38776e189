#include "p11-module/keystore/key_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "p11-module/keystore/key_store_test_support.h"
#include "softskf/certgen/certgen.h"
#include "testing/support/test_env.h"

namespace p11::keystore {
namespace {

using test::Count;
using test::FileBytes;
using test::TestCert;

// A certificate of a CA for a key pair of ours, with the key usage given.
Bytes CertFor(const KeyPair& pair, uint32_t usage) {
  Bytes point = {0x04};
  point.insert(point.end(), pair.pub.x.begin(), pair.pub.x.end());
  point.insert(point.end(), pair.pub.y.begin(), pair.pub.y.end());
  static const auto ca =
      softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "p11 test CA"}});
  EXPECT_TRUE(ca);
  auto pem = softskf::certgen::Sm2PublicPemFromPoint(point);
  EXPECT_TRUE(pem);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "p11 key"}};
  spec.publicPem = *pem;
  spec.keyUsage = usage;
  auto cert = softskf::certgen::Issue(*ca, spec);
  EXPECT_TRUE(cert);
  return cert ? cert->der : Bytes{};
}

class KeyStore : public ::testing::Test {
 protected:
  KeyStore() : dir_(mw::testing::support::MakeTestDir("p11ks")), cert_(dir_ + "/Certificate") {
    std::filesystem::create_directories(cert_);
    EXPECT_TRUE(test::MakeSm2Cert(dir_, "sign", "digitalSignature", &sign_));
    EXPECT_TRUE(test::MakeSm2Cert(dir_, "enc", "keyEncipherment,dataEncipherment", &enc_));
  }
  void Put(const char* name, const Bytes& b) {
    std::ofstream(cert_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::string pfx() const { return cert_ + "/sign.pfx"; }

  std::string dir_, cert_;
  TestCert sign_, enc_;
};

TEST_F(KeyStore, FindsTheKeysOfTheirCertificates) {
  // One key, as openssl exports it: keys in plain data, certificates encrypted.
  ASSERT_TRUE(test::ExportKeyStore(sign_, pfx(), "640917"));
  Put("sign.cer", sign_.der);
  auto got = OpenKeyStore(cert_, "640917");
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->sign);
  EXPECT_EQ(got->sign->pub, CertificatePoint(sign_.der));
  EXPECT_TRUE(IsPair(*got->sign));
  EXPECT_FALSE(got->enc);
  EXPECT_EQ(got->signCert, sign_.der);
  EXPECT_FALSE(OpenKeyStore(cert_, "640918"));
  // A certificate file of another key: the store's key is not the device's.
  Put("sign.cer", enc_.der);
  got = OpenKeyStore(cert_, "640917");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->sign);

  // Two keys told apart by their key-usage attributes.
  ASSERT_TRUE(test::WriteKeyStore(pfx(), "11112222", {{&sign_, 0x80}, {&enc_, 0x10}}));
  Put("sign.cer", sign_.der);
  Put("enc.cer", enc_.der);
  got = OpenKeyStore(cert_, "11112222");
  ASSERT_TRUE(got && got->sign && got->enc);
  EXPECT_EQ(got->sign->pub, CertificatePoint(sign_.der));
  EXPECT_EQ(got->enc->pub, CertificatePoint(enc_.der));
  EXPECT_EQ(got->encCert, enc_.der);
  Put("enc.cer", sign_.der);
  got = OpenKeyStore(cert_, "11112222");
  ASSERT_TRUE(got && got->sign);
  EXPECT_FALSE(got->enc);
}

TEST_F(KeyStore, ImportsWriteTheStoreAndTheCertificates) {
  std::filesystem::remove_all(cert_);
  auto signPair = GenerateKeyPair(), encPair = GenerateKeyPair();
  ASSERT_TRUE(signPair && encPair);
  const Bytes signCert = CertFor(*signPair, softskf::certgen::kDigitalSignature);
  const Bytes encCert =
      CertFor(*encPair, softskf::certgen::kKeyEncipherment | softskf::certgen::kDataEncipherment);

  // A certificate of another key, or a key whose scalar is not its point's, is refused.
  EXPECT_EQ(ImportCertificate(cert_, "640917", true, signCert, *encPair), CKR_DATA_INVALID);
  KeyPair mixed{signPair->pub, encPair->d};
  EXPECT_EQ(ImportCertificate(cert_, "640917", true, signCert, mixed), CKR_DATA_INVALID);
  EXPECT_FALSE(std::filesystem::exists(cert_));

  ASSERT_EQ(ImportCertificate(cert_, "640917", true, signCert, *signPair), CKR_OK);
  EXPECT_EQ(FileBytes(cert_ + "/sign.cer"), signCert);
  std::string info = test::Pkcs12Info(pfx(), "640917");
  test::ExpectNewSigningStore(info);
  EXPECT_NE(mw::testing::support::Shell("openssl pkcs12 -in '" + pfx() +
                                        "' -passin pass:640917 -nokeys -info -noout")
                .second.find("MAC length: 20, salt length: 8"),
            std::string::npos);

  // The encryption key joins the same safe; the signing certificate again changes nothing.
  ASSERT_EQ(ImportCertificate(cert_, "640917", false, encCert, *encPair), CKR_OK);
  ASSERT_EQ(ImportCertificate(cert_, "640917", true, signCert, *signPair), CKR_OK);
  EXPECT_EQ(FileBytes(cert_ + "/enc.cer"), encCert);
  info = test::Pkcs12Info(pfx(), "640917");
  EXPECT_EQ(Count(info, "PKCS7 Data"), 1u) << info;
  EXPECT_EQ(Count(info, "Certificate bag"), 2u) << info;
  EXPECT_EQ(Count(info, "Shrouded Keybag"), 2u) << info;
  EXPECT_NE(info.find("X509v3 Key Usage: 10"), std::string::npos) << info;
  auto got = OpenKeyStore(cert_, "640917");
  ASSERT_TRUE(got && got->sign && got->enc);
  EXPECT_EQ(got->sign->d, signPair->d);
  EXPECT_EQ(got->enc->d, encPair->d);
  // Under another password the store is not touched.
  const Bytes before = FileBytes(pfx());
  EXPECT_EQ(ImportCertificate(cert_, "000000", false, encCert, *encPair), CKR_FUNCTION_FAILED);
  EXPECT_EQ(FileBytes(pfx()), before);
}

TEST_F(KeyStore, AnEncryptionKeyJoinsAStoreOpensslExported) {
  ASSERT_TRUE(test::ExportKeyStore(sign_, pfx(), "640917"));
  Put("sign.cer", sign_.der);
  auto encPair = GenerateKeyPair();
  ASSERT_TRUE(encPair);
  ASSERT_EQ(ImportCertificate(cert_, "640917", false,
                              CertFor(*encPair, softskf::certgen::kKeyEncipherment), *encPair),
            CKR_OK);
  auto got = OpenKeyStore(cert_, "640917");
  ASSERT_TRUE(got && got->sign && got->enc);
  EXPECT_EQ(got->enc->d, encPair->d);
  const std::string info = test::Pkcs12Info(pfx(), "640917");
  // The MAC keeps the exported store's iterations.
  EXPECT_NE(info.find("MAC: sha1, Iteration 2048"), std::string::npos) << info;
}

}  // namespace
}  // namespace p11::keystore
