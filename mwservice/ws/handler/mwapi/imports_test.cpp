// Certificates and encryption key pairs written into a soft key over a real connection, the two
// CA layouts with their call sequences on the key, and containers removed.
#include "mwservice/ws/handler/mwapi/imports.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "mwservice/ws/handler/mwapi/enrol_test_support.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace testing;
using softskf::certgen::KeyType;

// A certificate for a public key given as PEM.
Bytes CertFor(const std::string& publicPem, KeyType type, const std::string& cn,
              uint32_t usage = softskf::certgen::kDigitalSignature) {
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", cn}};
  spec.publicPem = publicPem;
  spec.keyUsage = usage;
  auto cert = softskf::certgen::Issue(TestCa(type), spec);
  EXPECT_TRUE(cert) << cert.error();
  return cert ? cert->der : Bytes{};
}
Bytes CertFor(const middleware::skf::EccPublicKey& key, const std::string& cn,
              uint32_t usage = softskf::certgen::kDigitalSignature) {
  return CertFor(softskf::certgen::Sm2PublicPemFromPoint(key.GetGMBytes()).value(), KeyType::SM2,
                 cn, usage);
}
Bytes CertFor(const middleware::skf::RsaPublicKey& key, const std::string& cn,
              uint32_t usage = softskf::certgen::kDigitalSignature) {
  auto n = key.ToRsaPublicKey();
  const Bytes e{static_cast<uint8_t>(n.Exponent >> 16), static_cast<uint8_t>(n.Exponent >> 8),
                static_cast<uint8_t>(n.Exponent)};
  return CertFor(softskf::certgen::RsaPublicPemFromParts(n.Modulus, e).value(), KeyType::RSA, cn,
                 usage);
}

// An RSA key pair as a CA delivers it: the PKCS#1 private key under SM4-ECB with a PKCS#5
// filler; the modulus to recognise it on the key.
struct EncryptedRsaKey {
  Bytes encrypted;
  Bytes modulus;
};
EncryptedRsaKey EncryptRsaKey(const Bytes& symKey) {
  auto key = softskf::certgen::GenerateKey(KeyType::RSA, 1024).value();
  BIO* bio = BIO_new_mem_buf(key.privatePem.data(), static_cast<int>(key.privatePem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EXPECT_NE(pkey, nullptr);
  if (pkey == nullptr) return {};
  unsigned char* der = nullptr;
  int derLen = i2d_PrivateKey(pkey, &der);
  Bytes pkcs1(der, der + derLen);
  OPENSSL_free(der);
  BIGNUM* n = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, "n", &n), 1);
  EncryptedRsaKey out;
  out.modulus.resize(BN_num_bytes(n));
  BN_bn2bin(n, out.modulus.data());
  BN_free(n);
  EVP_PKEY_free(pkey);
  auto padded = middleware::NewPadding(middleware::kPkcs5Padding).value()->Pad(pkcs1, 16);
  out.encrypted = middleware::SymEncypt(middleware::kAlgSm4Ecb, symKey, {}, padded).value();
  return out;
}

Bytes WrapFor(const middleware::skf::RsaPublicKey& key, const Bytes& symKey) {
  return middleware::EncryptPubKeyRsa(symKey, key).value();
}

Bytes Modulus(const middleware::ContainerPtr& c, bool sign) {
  auto k = middleware::ExportPubKeyRsa(*c, sign);
  return k ? k->ToRsaPublicKey().Modulus : Bytes{};
}

class MwImports : public EnrolTest {
 protected:
  middleware::skf::EccPublicKey SignSm2(const std::string& app, const std::string& container) {
    return middleware::ExportPubKeySm2(*ContainerAt(app, container), true).value();
  }
  middleware::skf::RsaPublicKey SignRsa(const std::string& app, const std::string& container) {
    return middleware::ExportPubKeyRsa(*ContainerAt(app, container), true).value();
  }
};

TEST_F(MwImports, CertificateGoesToTheDefaultContainerAndSlot) {
  MakeEnrolKey({}, {"DEZU_ECC_APP", "VQZUK", "ShecaRsa"});
  Start();
  for (const std::string app : {"DEZU_ECC_APP", "VQZUK", "ShecaRsa"}) {
    Call("GenKeyPair", "{" + kPin + R"(,"app":")" + app + "\"}");
    Call("GenKeyPair", std::string(R"({"alg":"rsa","bitLen":1024,"app":")") + app + "\"}");
  }
  Call("GenKeyPair", R"({"alg":"rsa","bitLen":1024,"caVid":"sheca.wdc.rsa"})");
  Call("GenKeyPair", R"({"alg":"rsa","bitLen":1024,"app":"ShecaRsa","container":"RSA2"})");
  Changes();
  const Bytes sm2 = CertFor(SignSm2("DEZU_ECC_APP", "DEZU_ECC"), "sm2");
  const Bytes rsa = CertFor(SignRsa("DEZU_ECC_APP", "DEZU_RSA"), "rsa");
  struct Case {
    std::string param;
    const Bytes* cert;
    std::string app, container;
    bool signSlot;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {R"("isSign":true)", &sm2, "DEZU_ECC_APP", "DEZU_ECC", true},
           {"", &sm2, "DEZU_ECC_APP", "DEZU_ECC", false},
           {R"("isSign":true)", &rsa, "DEZU_ECC_APP", "DEZU_RSA", true},
           {R"("isSign":true,"caVid":"other")", &rsa, "DEZU_ECC_APP", "DEZU_RSA", true},
           {R"("isSign":true,"caVid":"cfca.rsa")", &rsa, "VQZUK", "DEZU_RSA", true},
           {R"("caVid":"cfca.rsa")", &sm2, "VQZUK", "DEZU_ECC", false},
           {R"("isSign":true,"caVid":"sheca.wdc.rsa")", &rsa, "ShecaRsa", "RSA1", false},
           {R"("isSign":false,"caVid":"sheca.wdc.rsa")", &rsa, "ShecaRsa", "RSA2", true},
           {R"("isSign":true,"caVid":"sheca.wdc.rsa")", &sm2, "ShecaRsa", "RSA1", false},
           {R"("isSign":true,"app":"VQZUK","container":"DEZU_ECC")", &rsa, "VQZUK", "DEZU_ECC",
            true}}) {
    SCOPED_TRACE(c.param);
    std::string param = R"({"cert":")" + B64(*c.cert) + "\"";
    if (!c.param.empty()) param += "," + c.param;
    EXPECT_EQ(Raw("ImportCert", param + "}"), R"({"ret":0})");
    EXPECT_EQ(SlotCert(c.app, c.container, c.signSlot), *c.cert);
    EXPECT_EQ(Changes(), std::vector<std::string>{"3:" + c.container});
    EXPECT_EQ(resets_, ++n);
  }

  // A missing container is an error and is not made; no reset then.
  Calls();
  auto missing =
      Json::parse(Raw("ImportCert", R"({"cert":")" + B64(sm2) + R"(","container":"NOPE"})"));
  EXPECT_EQ(missing["ret"], -1) << missing;
  EXPECT_FALSE(ContainerAt("DEZU_ECC_APP", "NOPE"));
  EXPECT_TRUE(Calls({"SKF_CreateContainer", "SKF_ImportCertificate"}).empty());
  EXPECT_EQ(Raw("ImportCert", ""), R"({"ret":-535822334,"msg":"参数格式错误"})");
  EXPECT_EQ(Json::parse(Raw("ImportCert", R"({"cert":"AAAA"})"))["ret"], -1);
  EXPECT_EQ(resets_, n);
}

TEST_F(MwImports, Sm2EncryptionKeyPairThenItsCertificateDecrypts) {
  MakeEnrolKey({});
  Start();
  Call("GenKeyPair", "{" + kPin + "}");
  const auto signPub = SignSm2("DEZU_ECC_APP", "DEZU_ECC");
  middleware::skf::testing::Sm2Key encPair;
  const Bytes env = Envelope(encPair, signPub).GetBytes().value();
  Changes();
  EXPECT_EQ(Raw("ImportKeyPair", R"({"encryptKeyPair":")" + B64(env) + "\"}"), R"({"ret":0})");
  EXPECT_EQ(Changes(), std::vector<std::string>{"4:DEZU_ECC"});
  auto c = ContainerAt("DEZU_ECC_APP", "DEZU_ECC");
  EXPECT_EQ(middleware::ExportPubKeySm2(*c, false)->GetGMBytes(), encPair.Public());

  const Bytes signCert = CertFor(signPub, "enrolled");
  const Bytes encCert =
      CertFor(middleware::ExportPubKeySm2(*c, false).value(), "enrolled",
              softskf::certgen::kKeyEncipherment | softskf::certgen::kDataEncipherment);
  Call("ImportCert", R"({"isSign":true,"cert":")" + B64(signCert) + "\"}");
  Call("ImportCert", R"({"isSign":false,"cert":")" + B64(encCert) + "\"}");

  // What OpenSSL encrypts to the certificate opens on the key.
  const std::string dir = Root() + "/enc";
  WriteText(dir + "/enc.der", std::string(encCert.begin(), encCert.end()));
  WriteText(dir + "/plain.txt", "secret for the key");
  auto enc = Shell("cd " + dir + " && openssl x509 -inform DER -in enc.der -pubkey -noout > " +
                   "enc.pub && openssl pkeyutl -encrypt -pubin -inkey enc.pub -in plain.txt " +
                   "-out cipher.bin && base64 -w0 cipher.bin");
  ASSERT_EQ(enc.first, 0) << enc.second;
  const std::string sn = c->GetCerts(middleware::CertKindCrypt).at(0)->Parsed().serialDecimal;
  auto plain = Call("CertDecrypt", R"({"sn":")" + sn + R"(","encryptData":")" + enc.second + "\"}");
  EXPECT_EQ(plain["data"], "secret for the key");
}

TEST_F(MwImports, RsaEncryptionKeyPairInBothForms) {
  MakeEnrolKey({});
  Start();
  Call("GenKeyPair", "{" + kPin + R"(,"alg":"rsa","bitLen":1024})");
  const auto signPub = SignRsa("DEZU_ECC_APP", "DEZU_RSA");
  auto c = ContainerAt("DEZU_ECC_APP", "DEZU_RSA");

  const Bytes symKey(16, 0x42);
  auto first = EncryptRsaKey(symKey);
  Json pair = {{"alg", "rsa"},
               {"rsaEncryptKeyPair",
                {{"symAlg", "SM4_ECB"},
                 {"wrappedKey", B64(WrapFor(signPub, symKey))},
                 {"encryptedData", B64(first.encrypted)}}}};
  EXPECT_EQ(Raw("ImportKeyPair", pair.dump()), R"({"ret":0})");
  EXPECT_EQ(Modulus(c, false), first.modulus);

  // The key pair as the JSON text of encryptKeyPair wins over rsaEncryptKeyPair.
  auto second = EncryptRsaKey(symKey);
  Json zavro = {{"encPrikey", B64(second.encrypted)},
                {"encSymkey", B64(WrapFor(signPub, symKey))},
                {"symAlg", "1.2.156.10197.1.104"}};
  pair["encryptKeyPair"] = zavro.dump();
  EXPECT_EQ(Raw("ImportKeyPair", pair.dump()), R"({"ret":0})");
  EXPECT_EQ(Modulus(c, false), second.modulus);
  EXPECT_EQ(Changes(),
            (std::vector<std::string>{"10:DEZU_RSA", "2:DEZU_RSA", "4:DEZU_RSA", "4:DEZU_RSA"}));
}

TEST_F(MwImports, KeyPairRefusals) {
  MakeEnrolKey({});
  Start();
  Call("LoginDevice", "{" + kPin + "}");
  for (const auto& [param, msg] : std::vector<std::pair<std::string, std::string>>{
           {R"({"caVid":"cfca.rsa"})", "CFCA不支持单独导入加密密钥对"},
           {R"({"caVid":"x.y"})", "不支持的caVid参数: x.y"},
           {R"({})", "缺少encryptKeyPair参数"},
           {R"({"alg":"rsa"})", "缺少rsaEncryptKeyPair参数"},
           {R"({"alg":"RSA"})", "不支持的key算法"}}) {
    EXPECT_EQ(Raw("ImportKeyPair", param), Str({{"ret", -1}, {"msg", msg}})) << param;
  }
  // The containers were made on the way, before the key pair was looked at.
  EXPECT_TRUE(ContainerAt("DEZU_ECC_APP", "DEZU_ECC"));
  EXPECT_TRUE(ContainerAt("DEZU_ECC_APP", "DEZU_RSA"));
  EXPECT_EQ(Changes(), (std::vector<std::string>{"10:DEZU_ECC", "10:DEZU_RSA"}));
  EXPECT_EQ(Raw("ImportCertAndKeyPair", R"({"caVid":"x.y"})"),
            R"({"ret":-1,"msg":"不支持的caVid参数: x.y"})");
}

TEST_F(MwImports, CertificatesAndKeyPairInOneCall) {
  MakeEnrolKey({});
  Start();
  Call("GenKeyPair", "{" + kPin + R"(,"container":"C"})");
  const auto signPub = SignSm2("DEZU_ECC_APP", "C");
  middleware::skf::testing::Sm2Key encPair;
  const Bytes signCert = CertFor(signPub, "both");
  const Bytes cryptCert = CertFor(softskf::certgen::Sm2PublicPemFromPoint(encPair.Public()).value(),
                                  KeyType::SM2, "both", softskf::certgen::kKeyEncipherment);
  Changes();
  Json req = {{"container", "C"},
              {"signCert", B64(signCert)},
              {"cryptCert", B64(cryptCert)},
              {"encryptKeyPair", B64(Envelope(encPair, signPub).GetBytes().value())}};
  EXPECT_EQ(Raw("ImportCertAndKeyPair", req.dump()), R"({"ret":0})");
  EXPECT_EQ(SlotCert("DEZU_ECC_APP", "C", true), signCert);
  EXPECT_EQ(SlotCert("DEZU_ECC_APP", "C", false), cryptCert);
  EXPECT_EQ(Changes(), (std::vector<std::string>{"4:C", "3:C", "3:C"}));
  EXPECT_EQ(resets_, 1);

  // Not atomic: a refused certificate leaves the key pair imported before it; no reset.
  middleware::skf::testing::Sm2Key other;
  req["encryptKeyPair"] = B64(Envelope(other, signPub).GetBytes().value());
  req["cryptCert"] = "AAAA";
  EXPECT_EQ(Json::parse(Raw("ImportCertAndKeyPair", req.dump()))["ret"], -1);
  EXPECT_EQ(middleware::ExportPubKeySm2(*ContainerAt("DEZU_ECC_APP", "C"), false)->GetGMBytes(),
            other.Public());
  EXPECT_EQ(resets_, 1);
}

TEST_F(MwImports, CfcaLayout) {
  MakeEnrolKey({}, {"VQZUK"});
  Start();
  Call("GenKeyPair", "{" + kPin + R"(,"caVid":"cfca.rsa"})");
  const auto signPub = SignSm2("VQZUK", "DEZU_ECC");
  middleware::skf::testing::Sm2Key encPair;
  const Bytes signCert = CertFor(signPub, "cfca");
  const Bytes cryptCert = CertFor(softskf::certgen::Sm2PublicPemFromPoint(encPair.Public()).value(),
                                  KeyType::SM2, "cfca", softskf::certgen::kKeyEncipherment);
  // The CA's pages break the Base64 text with commas.
  std::string withCommas = B64(signCert);
  for (size_t at = 64; at < withCommas.size(); at += 65) withCommas.insert(at, ",");
  Json req = {{"caVid", "cfca.rsa"}, {"signCert", withCommas}, {"cryptCert", B64(cryptCert)}};
  EXPECT_EQ(Raw("ImportCertAndKeyPair", req.dump()),
            R"({"ret":-1,"msg":"缺少rsaEncryptKeyPair.encryptedData参数"})");
  req["rsaEncryptKeyPair"] = {
      {"encryptedData", B64(Envelope(encPair, signPub).GetBytes().value())}};
  EXPECT_EQ(Raw("ImportCertAndKeyPair", req.dump()), R"({"ret":-1,"msg":"缺少container参数"})");
  Calls();
  req["container"] = "DEZU_ECC";
  EXPECT_EQ(Raw("ImportCertAndKeyPair", req.dump()), R"({"ret":0})");
  auto calls = Calls({"SKF_ImportCertificate", "SKF_ImportEncryptCert"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find("SKF_ImportCertificate"), std::string::npos);
  EXPECT_NE(calls[0].find("signFlag=1"), std::string::npos) << calls[0];
  EXPECT_EQ(calls[1].rfind("SKF_ImportEncryptCert", 0), 0u);
  EXPECT_EQ(SlotCert("VQZUK", "DEZU_ECC", true), signCert);
  EXPECT_EQ(SlotCert("VQZUK", "DEZU_ECC", false), cryptCert);
  EXPECT_EQ(resets_, 0);
}

TEST_F(MwImports, ShecaLayout) {
  MakeEnrolKey({}, {"ShecaRsa"});
  // The CA wraps its symmetric key for the encryption key of RSA1.
  const std::string store = StoreOf("na");
  ASSERT_EQ(softskf::AddContainer(store, "k1", "ShecaRsa", "RSA1"), "");
  std::string pem;
  ASSERT_EQ(softskf::GenerateKeyPair(store, "k1", "ShecaRsa", "RSA1", "rsa", 1024, false, &pem),
            "");
  Start();
  Call("GenKeyPair", "{" + kPin + R"(,"alg":"rsa","bitLen":1024,"caVid":"sheca.wdc.rsa"})");
  auto gen = Calls({"SKF_Ex_GenRSAKeyPair"});
  ASSERT_EQ(gen.size(), 1u);
  EXPECT_NE(gen[0].find("selector=1 bits=1024"), std::string::npos) << gen[0];
  auto rsa1 = ContainerAt("ShecaRsa", "RSA1");
  const auto rsa1Enc = middleware::ExportPubKeyRsa(*rsa1, false).value();

  const Bytes symKey(16, 0x24);
  auto key = EncryptRsaKey(symKey);
  Bytes data = WrapFor(rsa1Enc, symKey);
  data.insert(data.end(), key.encrypted.begin(), key.encrypted.end());
  Json pair = {{"symAlg", "SM4_ECB"}, {"encryptedData", B64(data)}, {"bitLength", 1024}};
  EXPECT_EQ(Raw("ImportKeyPair", Json({{"caVid", "sheca.wdc.rsa"}}).dump()),
            R"({"ret":-1,"msg":"缺少rsaEncryptKeyPair.encryptedData参数"})");
  EXPECT_EQ(
      Raw("ImportKeyPair", Json({{"caVid", "sheca.wdc.rsa"}, {"rsaEncryptKeyPair", pair}}).dump()),
      R"({"ret":0})");
  auto rsa2 = ContainerAt("ShecaRsa", "RSA2");
  ASSERT_TRUE(rsa2);
  EXPECT_EQ(Modulus(rsa2, false), key.modulus);
  const std::vector<std::string> fns = {"SKF_RSADecrypt", "SKF_CreateContainer",
                                        "SKF_GenRSAKeyPair", "SKF_ImportRSAKeyPair",
                                        "SKF_ImportCertificate"};
  auto names = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.substr(0, l.find(' ')));
    return out;
  };
  auto alone = Calls(fns);
  EXPECT_EQ(names(alone), (std::vector<std::string>{"SKF_RSADecrypt", "SKF_CreateContainer",
                                                    "SKF_GenRSAKeyPair", "SKF_ImportRSAKeyPair"}));
  EXPECT_NE(alone.at(2).find("bits=2048"), std::string::npos) << alone.at(2);

  // With the certificates: the signing one in the encryption slot of RSA1, the encryption one
  // in the signature slot of RSA2.
  const Bytes signCert = CertFor(SignRsa("ShecaRsa", "RSA1"), "sheca");
  const Bytes cryptCert = CertFor(middleware::ExportPubKeyRsa(*rsa2, false).value(), "sheca",
                                  softskf::certgen::kKeyEncipherment);
  Json both = {{"caVid", "sheca.wdc.rsa"},
               {"signCert", B64(signCert)},
               {"cryptCert", B64(cryptCert)},
               {"rsaEncryptKeyPair", pair}};
  EXPECT_EQ(Raw("ImportCertAndKeyPair", both.dump()), R"({"ret":0})");
  auto seq = Calls(fns);
  EXPECT_EQ(names(seq), (std::vector<std::string>{"SKF_RSADecrypt", "SKF_ImportCertificate",
                                                  "SKF_GenRSAKeyPair", "SKF_ImportRSAKeyPair",
                                                  "SKF_ImportCertificate"}));
  EXPECT_NE(seq.at(1).find("signFlag=0"), std::string::npos) << seq.at(1);
  EXPECT_NE(seq.at(4).find("signFlag=1"), std::string::npos) << seq.at(4);
  EXPECT_EQ(SlotCert("ShecaRsa", "RSA1", false), signCert);
  EXPECT_EQ(SlotCert("ShecaRsa", "RSA2", true), cryptCert);
  EXPECT_EQ(Modulus(ContainerAt("ShecaRsa", "RSA2"), false), key.modulus);
  EXPECT_EQ(resets_, 0);
}

TEST_F(MwImports, RemoveContainers) {
  MakeEnrolKey({});
  for (const char* name : {"A", "B", "C"}) {
    ASSERT_EQ(softskf::AddContainer(StoreOf("na"), "k1", "DEZU_ECC_APP", name), "");
  }
  Start();
  EXPECT_EQ(Raw("RemoveContainer", ""), R"({"ret":-535822334,"msg":"参数格式错误"})");
  auto stopped =
      Json::parse(Raw("RemoveContainer", "{" + kPin + R"(,"containers":["A","NOPE","B"]})"));
  EXPECT_EQ(stopped["ret"], -1) << stopped;
  EXPECT_FALSE(ContainerAt("DEZU_ECC_APP", "A"));
  EXPECT_TRUE(ContainerAt("DEZU_ECC_APP", "B"));
  EXPECT_EQ(Changes(), std::vector<std::string>{"9:A"});

  EXPECT_EQ(Raw("RemoveContainer", R"({"containers":[]})"), R"({"ret":0})");
  auto app = middleware::GetDevices().at(0)->GetApp("DEZU_ECC_APP").value();
  EXPECT_TRUE(app->GetContainers().empty());
  auto removed = Changes();
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"9:B", "9:C"}));
  EXPECT_EQ(Calls({"SKF_DeleteContainer"}).size(), 3u);
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
