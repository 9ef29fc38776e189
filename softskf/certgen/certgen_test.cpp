#include "softskf/certgen/certgen.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace softskf::certgen {
namespace {

namespace fs = std::filesystem;

struct Output {
  int status;
  std::string out;
};

// Runs a fixed command line built from our own temporary paths.
Output Shell(const std::string& cmd) {
  Output r{-1, {}};
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (f == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  r.status = pclose(f);
  return r;
}

class CertgenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/certgen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }

  Output Verify(const Ca& ca, const Cert& leaf) {
    auto caPath = Write("ca.pem", ca.cert.Pem());
    auto leafPath = Write("leaf.pem", leaf.Pem());
    // The id option applies to SM2 signatures only; RSA verification refuses it.
    std::string id = ca.key.type == KeyType::SM2 ? "-vfyopt distid:1234567812345678 " : "";
    return Shell("openssl verify " + id + "-CAfile " + caPath + " " + leafPath);
  }

  fs::path dir_;
};

CertSpec Spec(Name subject, std::string publicPem) {
  CertSpec spec;
  spec.subject = std::move(subject);
  spec.publicPem = std::move(publicPem);
  return spec;
}

TEST_F(CertgenTest, OpensslVerifiesWhatIsIssued) {
  struct Case {
    KeyType ca, leaf;
  } cases[] = {{KeyType::SM2, KeyType::SM2},
               {KeyType::SM2, KeyType::RSA},
               {KeyType::RSA, KeyType::RSA},
               {KeyType::RSA, KeyType::SM2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ca " << int(c.ca) << " leaf " << int(c.leaf));
    auto ca = MakeCa(c.ca, {{"C", "CN"}, {"O", "Test"}, {"CN", "Test CA"}});
    ASSERT_TRUE(ca) << ca.error();
    auto key = GenerateKey(c.leaf);
    ASSERT_TRUE(key) << key.error();
    CertSpec spec;
    spec.subject = {{"CN", "leaf"}, {"OU", "unit one"}};
    spec.publicPem = key->publicPem;
    spec.keyUsage = kDigitalSignature | kContentCommitment;
    auto leaf = Issue(*ca, spec);
    ASSERT_TRUE(leaf) << leaf.error();
    auto r = Verify(*ca, *leaf);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(": OK"), std::string::npos) << r.out;
  }
}

TEST_F(CertgenTest, SM2SignatureNeedsTheDefaultId) {
  auto ca = MakeCa(KeyType::SM2, {{"CN", "Test CA"}});
  ASSERT_TRUE(ca) << ca.error();
  auto key = GenerateKey(KeyType::SM2);
  ASSERT_TRUE(key);
  auto leaf = Issue(*ca, Spec({{"CN", "x"}}, key->publicPem));
  ASSERT_TRUE(leaf) << leaf.error();
  auto caPath = Write("ca.pem", ca->cert.Pem());
  auto leafPath = Write("leaf.pem", leaf->Pem());
  auto r =
      Shell("openssl verify -vfyopt distid:0000000000000000 -CAfile " + caPath + " " + leafPath);
  EXPECT_NE(r.status, 0) << r.out;
}

TEST_F(CertgenTest, NamesUsagesSerialAndExtensionsAreAsAsked) {
  auto ca = MakeCa(KeyType::SM2, {{"CN", "Test CA"}});
  ASSERT_TRUE(ca) << ca.error();
  auto key = GenerateKey(KeyType::SM2);
  ASSERT_TRUE(key);
  CertSpec spec;
  spec.subject = {{"C", "CN"},          {"OU", "first unit"}, {"OU", "second unit"},
                  {"CN", "first name"}, {"CN", "张三"},       {"1.2.156.112586.1.1", "ID-0001"}};
  spec.publicPem = key->publicPem;
  spec.serialHex = "0A1B2C";
  spec.extensions = {{"1.2.156.112586.1.4", false, {'w', 's', '1'}}};
  auto leaf = Issue(*ca, spec);
  ASSERT_TRUE(leaf) << leaf.error();
  auto path = Write("leaf.pem", leaf->Pem());
  auto r = Shell("openssl x509 -noout -text -nameopt RFC2253,-esc_msb -in " + path);
  ASSERT_EQ(r.status, 0) << r.out;
  // A private OID's value is printed as the hex of its DER (UTF8String "ID-0001").
  EXPECT_NE(r.out.find("1.2.156.112586.1.1=#0C0749442D30303031,CN=张三,CN=first name,"
                       "OU=second unit,OU=first unit,C=CN"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("(0xa1b2c)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Key Usage"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1.2.156.112586.1.4:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ws1"), std::string::npos) << r.out;
  EXPECT_EQ(Verify(*ca, *leaf).status, 0);

  // Expired and not-yet-valid certificates are refused by the verifier.
  spec.notBeforeSeconds = -7200;
  spec.notAfterSeconds = -3600;
  auto expired = Issue(*ca, spec);
  ASSERT_TRUE(expired);
  auto v = Verify(*ca, *expired);
  EXPECT_NE(v.status, 0);
  EXPECT_NE(v.out.find("expired"), std::string::npos) << v.out;
}

TEST_F(CertgenTest, PublicKeysFromRawParts) {
  auto sm2 = GenerateKey(KeyType::SM2);
  ASSERT_TRUE(sm2);
  auto keyPath = Write("sm2.pem", sm2->privatePem);
  // The uncompressed point as the USB key gives it out.
  auto r =
      Shell("openssl pkey -in " + keyPath + " -pubout -outform DER | tail -c 65 | od -An -v -tx1");
  ASSERT_EQ(r.status, 0) << r.out;
  Bytes point;
  for (size_t i = 0; i + 1 < r.out.size(); ++i) {
    if (isxdigit(r.out[i]) && isxdigit(r.out[i + 1])) {
      point.push_back(static_cast<uint8_t>(std::stoi(r.out.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  auto pem = Sm2PublicPemFromPoint(point);
  ASSERT_TRUE(pem) << pem.error();
  EXPECT_EQ(*pem, sm2->publicPem);
  EXPECT_FALSE(Sm2PublicPemFromPoint(std::span(point).first(64)));

  Bytes n(256, 0xC5), e{0x01, 0x00, 0x01};
  auto rsa = RsaPublicPemFromParts(n, e);
  ASSERT_TRUE(rsa) << rsa.error();
  auto rsaPath = Write("rsa.pem", *rsa);
  auto text = Shell("openssl pkey -pubin -in " + rsaPath + " -noout -text");
  EXPECT_NE(text.out.find("Public-Key: (2048 bit)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Exponent: 65537"), std::string::npos) << text.out;
}

TEST_F(CertgenTest, CaRoundTripsThroughPem) {
  auto ca = MakeCa(KeyType::RSA, {{"CN", "RSA CA"}});
  ASSERT_TRUE(ca);
  auto again = LoadCa(ca->key.privatePem, ca->cert.Pem());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->cert.der, ca->cert.der);
  EXPECT_EQ(again->key.type, KeyType::RSA);
  EXPECT_FALSE(LoadKey("not a key"));
  EXPECT_FALSE(Issue(*ca, Spec({{"CN", "x"}}, "junk")));
  EXPECT_FALSE(Issue(*ca, Spec({{"no such field", "x"}}, ca->key.publicPem)));
}

TEST_F(CertgenTest, PrivateKeyOperationsMatchOpenssl) {
  for (KeyType t : {KeyType::SM2, KeyType::RSA}) {
    auto key = GenerateKey(t);
    ASSERT_TRUE(key);
    std::string data = "signed data";
    auto sig =
        SignData(*key, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    ASSERT_TRUE(sig) << sig.error();
    auto pub = Write("pub.pem", key->publicPem);
    auto in = Write("data", data);
    auto sigPath = Write("sig", std::string(sig->begin(), sig->end()));
    std::string opt = t == KeyType::SM2 ? "-sm3 -sigopt distid:1234567812345678" : "-sha256";
    auto r = Shell("openssl dgst " + opt + " -verify " + pub + " -signature " + sigPath + " " + in);
    EXPECT_EQ(r.status, 0) << r.out;

    auto cipherPath = (dir_ / "cipher").string();
    r = Shell("openssl pkeyutl -encrypt -pubin -inkey " + pub + " -in " + in + " -out " +
              cipherPath);
    ASSERT_EQ(r.status, 0) << r.out;
    auto c = Shell("cat " + cipherPath);
    auto plain =
        Decrypt(*key, std::span(reinterpret_cast<const uint8_t*>(c.out.data()), c.out.size()));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(std::string(plain->begin(), plain->end()), data);
  }
}

}  // namespace
}  // namespace softskf::certgen
