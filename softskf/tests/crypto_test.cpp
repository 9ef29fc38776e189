// Key pairs, signatures, decryptions and certificates, checked against OpenSSL.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "softskf/blobs.h"
#include "softskf/certgen/certgen.h"
#include "softskf/tests/softskf_test_support.h"

namespace softskf::tests {
namespace {

Bytes Sm3(const Bytes& data) {
  Bytes out(32);
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr);
  return out;
}

// e = SM3(Z || M) with the default id, written out from GM/T 0003 so that the key's
// signature is checked against an independent pre-hash.
Bytes Sm2PreHash(const ECCPUBLICKEYBLOB& pub, const std::string& msg) {
  Bytes z = {0x00, 0x80};
  for (char c : std::string(kSm2Id)) z.push_back(static_cast<uint8_t>(c));
  for (const char* hex : {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
                          "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
                          "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
                          "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"}) {
    Bytes v = FromHex(hex);
    z.insert(z.end(), v.begin(), v.end());
  }
  z.insert(z.end(), pub.XCoordinate + 32, pub.XCoordinate + 64);
  z.insert(z.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
  Bytes e = Sm3(z);
  e.insert(e.end(), msg.begin(), msg.end());
  return Sm3(e);
}

Bytes DerSignature(const ECCSIGNATUREBLOB& sig) {
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.r, 64, nullptr), BN_bin2bn(sig.s, 64, nullptr));
  unsigned char* der = nullptr;
  int n = i2d_ECDSA_SIG(s, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return out;
}

bool OpenSslVerify(EVP_PKEY* key, const EVP_MD* md, const std::string& msg, const Bytes& sig) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  if (EVP_PKEY_is_a(key, "SM2")) EVP_PKEY_CTX_set1_id(pctx, kSm2Id, 16);
  EVP_MD_CTX_set_pkey_ctx(ctx, pctx);
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_CTX_free(pctx);
  return ok;
}

PKey FromPublicPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return PKey(key);
}

Bytes OpenSslEncrypt(EVP_PKEY* key, const Bytes& plain, int padding = 0) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  if (padding != 0) EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
  size_t len = 0;
  EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size());
  Bytes out(len);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()), 1);
  out.resize(len);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// An SM2 cipher text as the SKF blob, in a buffer with room for its cipher bytes.
Bytes BlobOfDer(const Bytes& der) {
  auto c = Sm2CipherFromDer(der);
  EXPECT_TRUE(c.has_value());
  Bytes blob(sizeof(ECCCIPHERBLOB) + c->cipher.size());
  CipherToBlob(*c, *reinterpret_cast<ECCCIPHERBLOB*>(blob.data()));
  return blob;
}

class CryptoTest : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    app_ = OpenApp(Connect());
  }
  HCONTAINER NewContainer(const char* name) {
    HCONTAINER c = nullptr;
    EXPECT_EQ(SKF(*lib_, SKF_CreateContainer)(app_, const_cast<char*>(name), &c), SAR_OK);
    return c;
  }
  HAPPLICATION app_ = nullptr;
};

TEST_F(CryptoTest, Sm2SignatureVerifiesWithOpenSslAndTheDefaultId) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER con = NewContainer("sm2");
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(SKF(*lib_, SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub), SAR_OK);
  EXPECT_EQ(ULONG{pub.BitLen}, 256u);
  ECCPUBLICKEYBLOB exported;
  ULONG len = sizeof exported;
  ASSERT_EQ(SKF(*lib_, SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&exported), &len),
            SAR_OK);
  EXPECT_EQ(len, sizeof exported);
  EXPECT_EQ(std::memcmp(&pub, &exported, sizeof pub), 0);
  ULONG type = 0;
  ASSERT_EQ(SKF(*lib_, SKF_GetContainerType)(con, &type), SAR_OK);
  EXPECT_EQ(type, static_cast<ULONG>(SKF_CONTAINER_ECC));

  const std::string msg = "message to sign";
  Bytes e = Sm2PreHash(pub, msg);
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(SKF(*lib_, SKF_ECCSignData)(con, e.data(), 32, &sig), SAR_OK);
  PKey key = KeyFromEccBlob(pub);
  ASSERT_TRUE(key);
  EXPECT_TRUE(OpenSslVerify(key.get(), EVP_sm3(), msg, DerSignature(sig)));
  EXPECT_FALSE(OpenSslVerify(key.get(), EVP_sm3(), msg + "!", DerSignature(sig)));
  EXPECT_EQ(SKF(*lib_, SKF_ECCVerify)(Connect(), &pub, e.data(), 32, &sig), SAR_OK);

  EXPECT_EQ(SKF(*lib_, SKF_ECCSignData)(con, e.data(), 20, &sig), SAR_INDATALENERR);
  ASSERT_EQ(SKF(*lib_, SKF_ClearSecureState)(app_), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_ECCSignData)(con, e.data(), 32, &sig), SAR_USER_NOT_LOGGED_IN);
  RSAPUBLICKEYBLOB rsa;
  EXPECT_EQ(SKF(*lib_, SKF_GenRSAKeyPair)(con, 2048, &rsa), SAR_USER_NOT_LOGGED_IN);
}

// Parsed keys are kept while the device file stays the same: a key pair that another process
// (the admin tool) or the library itself writes in their place signs from the next call on.
TEST_F(CryptoTest, ReplacedKeyPairSignsAtOnce) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER con = NewContainer("sm2");
  const std::string msg = "message to sign";
  // Whether the container's signature over msg verifies with `pub`.
  auto signsFor = [&](const ECCPUBLICKEYBLOB& pub) {
    Bytes e = Sm2PreHash(pub, msg);
    ECCSIGNATUREBLOB sig;
    EXPECT_EQ(SKF(*lib_, SKF_ECCSignData)(con, e.data(), 32, &sig), SAR_OK);
    PKey key = KeyFromEccBlob(pub);
    return OpenSslVerify(key.get(), EVP_sm3(), msg, DerSignature(sig));
  };
  ECCPUBLICKEYBLOB first, byAdmin, byLibrary;
  ASSERT_EQ(SKF(*lib_, SKF_GenECCKeyPair)(con, SGD_SM2_1, &first), SAR_OK);
  ASSERT_TRUE(signsFor(first));
  ASSERT_TRUE(signsFor(first));

  const std::string pub = dir_.path() + "/admin.pub.pem";
  const std::string cmd = std::string(SOFTSKF_ADMIN) + " --store '" + root_ +
                          "' gen-key KEY1 APP1 sm2 --type sm2 --out '" + pub + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(pub);
  std::stringstream pem;
  pem << in.rdbuf();
  PKey adminKey = FromPublicPem(pem.str());
  ASSERT_TRUE(adminKey);
  EccBlobOf(adminKey.get(), byAdmin);
  EXPECT_TRUE(signsFor(byAdmin));
  EXPECT_FALSE(signsFor(first));

  ASSERT_EQ(SKF(*lib_, SKF_GenECCKeyPair)(con, SGD_SM2_1, &byLibrary), SAR_OK);
  EXPECT_TRUE(signsFor(byLibrary));
  EXPECT_FALSE(signsFor(byAdmin));
}

TEST_F(CryptoTest, RsaSignatureVerifiesWithOpenSsl) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER con = NewContainer("rsa");
  RSAPUBLICKEYBLOB pub;
  EXPECT_EQ(SKF(*lib_, SKF_GenRSAKeyPair)(con, 1000, &pub), SAR_MODULUSLENERR);
  ASSERT_EQ(SKF(*lib_, SKF_GenRSAKeyPair)(con, 2048, &pub), SAR_OK);
  EXPECT_EQ(ULONG{pub.AlgID}, static_cast<ULONG>(SGD_RSA));
  EXPECT_EQ(ULONG{pub.BitLen}, 2048u);
  ECCPUBLICKEYBLOB ecc;
  EXPECT_EQ(SKF(*lib_, SKF_GenECCKeyPair)(con, SGD_SM2_1, &ecc), SAR_KEYINFOTYPEERR);

  const std::string msg = "message to sign";
  Bytes info = FromHex("3031300d060960864801650304020105000420");
  Bytes digest(32);
  unsigned dlen = 0;
  EVP_Digest(msg.data(), msg.size(), digest.data(), &dlen, EVP_sha256(), nullptr);
  info.insert(info.end(), digest.begin(), digest.end());

  ULONG len = 0;
  ASSERT_EQ(
      SKF(*lib_, SKF_RSASignData)(con, info.data(), static_cast<ULONG>(info.size()), nullptr, &len),
      SAR_OK);
  EXPECT_EQ(len, 256u);
  Bytes sig(255);
  len = 255;
  EXPECT_EQ(SKF(*lib_, SKF_RSASignData)(con, info.data(), static_cast<ULONG>(info.size()),
                                        sig.data(), &len),
            SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 256u);
  sig.resize(300);
  len = 300;
  ASSERT_EQ(SKF(*lib_, SKF_RSASignData)(con, info.data(), static_cast<ULONG>(info.size()),
                                        sig.data(), &len),
            SAR_OK);
  ASSERT_EQ(len, 256u);
  sig.resize(len);
  PKey key = KeyFromRsaBlob(pub);
  ASSERT_TRUE(key);
  EXPECT_TRUE(OpenSslVerify(key.get(), EVP_sha256(), msg, sig));
  EXPECT_EQ(SKF(*lib_, SKF_RSAVerify)(Connect(), &pub, info.data(), static_cast<ULONG>(info.size()),
                                      sig.data(), 256),
            SAR_OK);
}

TEST_F(CryptoTest, Sm2DecryptionOfWhatOpenSslEncryptedToTheContainer) {
  ASSERT_EQ(AddContainer(root_, "KEY1", "APP1", "enc"), "");
  std::string pem;
  ASSERT_EQ(GenerateKeyPair(root_, "KEY1", "APP1", "enc", "sm2", 0, false, &pem), "");
  PKey key = FromPublicPem(pem);
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'd', 'a', 't', 'a'};
  Bytes blob = BlobOfDer(OpenSslEncrypt(key.get(), plain));
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  HCONTAINER con = OpenContainer(app_, "enc");
  auto decrypt = SKF(*lib_, SKF_PrvKeyDecrypt);

  ULONG len = 0;
  EXPECT_EQ(decrypt(con, 1, cipher, nullptr, &len), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(Login(app_), SAR_OK);
  ASSERT_EQ(decrypt(con, 1, cipher, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, plain.size());
  Bytes out(plain.size() - 1);
  len = static_cast<ULONG>(out.size());
  EXPECT_EQ(decrypt(con, 1, cipher, out.data(), &len), SAR_BUFFER_TOO_SMALL);
  out.resize(blob.size());
  len = static_cast<ULONG>(out.size());
  ASSERT_EQ(decrypt(con, 1, cipher, out.data(), &len), SAR_OK);
  out.resize(len);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(decrypt(con, 2, cipher, out.data(), &len), SAR_KEYNOTFOUNTERR) << "no signing key";

  cipher->HASH[0] ^= 1;
  len = static_cast<ULONG>(blob.size());
  out.resize(len);
  EXPECT_EQ(decrypt(con, 1, cipher, out.data(), &len), SAR_INDATAERR);
}

TEST_F(CryptoTest, RsaDecryptionGivesTheWholeBlock) {
  ASSERT_EQ(AddContainer(root_, "KEY1", "APP1", "enc"), "");
  std::string pem;
  ASSERT_EQ(GenerateKeyPair(root_, "KEY1", "APP1", "enc", "rsa", 2048, false, &pem), "");
  PKey key = FromPublicPem(pem);
  const Bytes plain = {1, 2, 3, 4, 5};
  Bytes cipher = OpenSslEncrypt(key.get(), plain, RSA_PKCS1_PADDING);
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER con = OpenContainer(app_, "enc");
  ULONG len = 0;
  ASSERT_EQ(SKF(*lib_, SKF_RSAPrvKeyDecrypt)(con, cipher.data(), 256, nullptr, &len), SAR_OK);
  ASSERT_EQ(len, 256u);
  Bytes out(len);
  ASSERT_EQ(SKF(*lib_, SKF_RSAPrvKeyDecrypt)(con, cipher.data(), 256, out.data(), &len), SAR_OK);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(Bytes(out.end() - 6, out.end()), Bytes({0, 1, 2, 3, 4, 5}));

  auto vendor = reinterpret_cast<PFN_SKF_RSADecryptFlag>(lib_->Raw("SKF_RSADecrypt"));
  Bytes out2(256);
  len = 256;
  ASSERT_EQ(vendor(con, cipher.data(), 256, out2.data(), &len, 50), SAR_OK);
  EXPECT_EQ(out2, out);
  EXPECT_EQ(SKF(*lib_, SKF_RSAPrvKeyDecrypt)(con, cipher.data(), 255, out.data(), &len),
            SAR_INDATALENERR);
}

TEST_F(CryptoTest, CertificatesImportAndExport) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER con = NewContainer("c");
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(SKF(*lib_, SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub), SAR_OK);
  std::string pem;
  ASSERT_EQ(PublicKeyOf(root_, "KEY1", "APP1", "c", true, &pem), "");
  auto ca = certgen::MakeCa(certgen::KeyType::SM2, {{"CN", "Soft Test CA"}});
  ASSERT_TRUE(ca.has_value());
  certgen::CertSpec spec;
  spec.subject = {{"CN", "signer"}};
  spec.publicPem = pem;
  spec.keyUsage = certgen::kDigitalSignature | certgen::kContentCommitment;
  auto cert = certgen::Issue(*ca, spec);
  ASSERT_TRUE(cert.has_value());
  Bytes der = cert->der;

  EXPECT_EQ(SKF(*lib_, SKF_ImportCertificate)(con, TRUE, der.data(), 10), SAR_INDATAERR);
  ASSERT_EQ(
      SKF(*lib_, SKF_ImportCertificate)(con, TRUE, der.data(), static_cast<ULONG>(der.size())),
      SAR_OK);
  ULONG len = 0;
  ASSERT_EQ(SKF(*lib_, SKF_ExportCertificate)(con, TRUE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, der.size());
  Bytes out(len - 1);
  len = static_cast<ULONG>(out.size());
  EXPECT_EQ(SKF(*lib_, SKF_ExportCertificate)(con, TRUE, out.data(), &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, der.size());
  out.resize(4096);
  len = 4096;
  ASSERT_EQ(SKF(*lib_, SKF_ExportCertificate)(con, TRUE, out.data(), &len), SAR_OK);
  out.resize(len);
  EXPECT_EQ(out, der);
  EXPECT_EQ(SKF(*lib_, SKF_ExportCertificate)(con, FALSE, out.data(), &len), SAR_CERTNOTFOUNTERR);

  ASSERT_EQ(SKF(*lib_, SKF_ClearSecureState)(app_), SAR_OK);
  EXPECT_EQ(
      SKF(*lib_, SKF_ImportCertificate)(con, FALSE, der.data(), static_cast<ULONG>(der.size())),
      SAR_USER_NOT_LOGGED_IN);
  len = 4096;
  out.resize(len);
  EXPECT_EQ(SKF(*lib_, SKF_ExportCertificate)(con, TRUE, out.data(), &len), SAR_OK)
      << "reading a certificate needs no login";
}

TEST_F(CryptoTest, ExternalEccOperations) {
  DEVHANDLE dev = Connect();
  PKey key = GenerateSm2();
  ECCPUBLICKEYBLOB pub;
  EccBlobOf(key.get(), pub);
  ECCPRIVATEKEYBLOB priv{};
  Bytes d;
  ASSERT_TRUE(Sm2Scalar(key.get(), d));
  priv.BitLen = 256;
  PutField(priv.PrivateKey, 64, d);

  Bytes plain = {'h', 'e', 'l', 'l', 'o'};
  Bytes blob(sizeof(ECCCIPHERBLOB) + plain.size());
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  ASSERT_EQ(SKF(*lib_, SKF_ExtECCEncrypt)(dev, &pub, plain.data(), 5, cipher), SAR_OK);
  EXPECT_EQ(ULONG{cipher->CipherLen}, 5u);
  Bytes out(5);
  ULONG len = 5;
  ASSERT_EQ(SKF(*lib_, SKF_ExtECCDecrypt)(dev, &priv, cipher, out.data(), &len), SAR_OK);
  EXPECT_EQ(out, plain);

  // What OpenSSL encrypted decrypts too.
  Bytes other = BlobOfDer(OpenSslEncrypt(key.get(), plain));
  len = 5;
  ASSERT_EQ(SKF(*lib_, SKF_ExtECCDecrypt)(
                dev, &priv, reinterpret_cast<ECCCIPHERBLOB*>(other.data()), out.data(), &len),
            SAR_OK);
  EXPECT_EQ(out, plain);

  const std::string msg = "outside key";
  Bytes e = Sm2PreHash(pub, msg);
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(SKF(*lib_, SKF_ExtECCSign)(dev, &priv, e.data(), 32, &sig), SAR_OK);
  EXPECT_TRUE(OpenSslVerify(key.get(), EVP_sm3(), msg, DerSignature(sig)));
  EXPECT_EQ(SKF(*lib_, SKF_ExtECCVerify)(dev, &pub, e.data(), 32, &sig), SAR_OK);
  sig.s[63] ^= 1;
  EXPECT_EQ(SKF(*lib_, SKF_ExtECCVerify)(dev, &pub, e.data(), 32, &sig), SAR_FAIL);
}

// An SKF enveloped key: encKey's scalar under a fresh SM4 key wrapped for the signing key.
Bytes Sm2Envelope(const ECCPUBLICKEYBLOB& signPub, EVP_PKEY* encKey) {
  Bytes d;
  EXPECT_TRUE(Sm2Scalar(encKey, d));
  Bytes sym = RandomBytes(16);
  Bytes env(sizeof(ENVELOPEDKEYBLOB) + 16);
  auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(env.data());
  blob->Version = 1;
  blob->ulSymmAlgID = SGD_SM4_ECB;
  blob->ulBits = 256;
  Bytes encD = *Sm4Ecb(sym, d, true);
  std::memcpy(blob->cbEncryptedPriKey + 32, encD.data(), 32);
  EccBlobOf(encKey, blob->PubKey);
  PKey signKey = KeyFromEccBlob(signPub);
  Bytes wrapped = BlobOfDer(OpenSslEncrypt(signKey.get(), sym));
  std::memcpy(&blob->ECCCipherBlob, wrapped.data(), wrapped.size());
  return env;
}

std::string Base64(const Bytes& b) {
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                          static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST_F(CryptoTest, EnvelopedSm2KeyPairImports) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER con = NewContainer("c");
  ECCPUBLICKEYBLOB signPub;
  ASSERT_EQ(SKF(*lib_, SKF_GenECCKeyPair)(con, SGD_SM2_1, &signPub), SAR_OK);

  PKey encKey = GenerateSm2();
  Bytes env = Sm2Envelope(signPub, encKey.get());
  auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(env.data());
  ASSERT_EQ(SKF(*lib_, SKF_ImportECCKeyPair)(con, blob), SAR_OK);
  ECCPUBLICKEYBLOB exported;
  ULONG len = sizeof exported;
  ASSERT_EQ(SKF(*lib_, SKF_ExportPublicKey)(con, FALSE, reinterpret_cast<BYTE*>(&exported), &len),
            SAR_OK);
  EXPECT_EQ(std::memcmp(&exported, &blob->PubKey, sizeof exported), 0);

  // A public key that does not belong to the private key is refused.
  PKey stranger = GenerateSm2();
  EccBlobOf(stranger.get(), blob->PubKey);
  EXPECT_EQ(SKF(*lib_, SKF_ImportECCKeyPair)(con, blob), SAR_INDATAERR);
}

TEST_F(CryptoTest, EncryptionCertificateImportsWithItsEnvelopedKey) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER con = NewContainer("cfca");
  ECCPUBLICKEYBLOB signPub;
  ASSERT_EQ(SKF(*lib_, SKF_GenECCKeyPair)(con, SGD_SM2_1, &signPub), SAR_OK);
  PKey encKey = GenerateSm2();
  auto ca = certgen::MakeCa(certgen::KeyType::SM2, {{"CN", "Soft Test CA"}});
  ASSERT_TRUE(ca);
  certgen::CertSpec spec;
  spec.subject = {{"CN", "Enc"}};
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, encKey.get());
  char* pem = nullptr;
  long n = BIO_get_mem_data(bio, &pem);
  spec.publicPem.assign(pem, static_cast<size_t>(n));
  BIO_free(bio);
  spec.keyUsage = certgen::kKeyEncipherment | certgen::kDataEncipherment;
  auto cert = certgen::Issue(*ca, spec);
  ASSERT_TRUE(cert);
  std::string certText = Base64(cert->der);
  std::string keyText = Base64(Sm2Envelope(signPub, encKey.get()));

  // A key of another certificate is refused.
  PKey other = GenerateSm2();
  std::string otherText = Base64(Sm2Envelope(signPub, other.get()));
  EXPECT_EQ(SKF(*lib_, SKF_ImportEncryptCert)(con, certText.data(), otherText.data()),
            SAR_KEYUSAGEERR);
  std::string broken = "not base64!";
  EXPECT_EQ(SKF(*lib_, SKF_ImportEncryptCert)(con, certText.data(), broken.data()), SAR_INDATAERR);

  ASSERT_EQ(SKF(*lib_, SKF_ImportEncryptCert)(con, certText.data(), keyText.data()), SAR_OK);
  Bytes got(4096);
  ULONG len = 4096;
  ASSERT_EQ(SKF(*lib_, SKF_ExportCertificate)(con, FALSE, got.data(), &len), SAR_OK);
  got.resize(len);
  EXPECT_EQ(got, cert->der);
  // The key decrypts what is encrypted to the certificate.
  Bytes secret = {'s', 'e', 'a', 'l'};
  Bytes c = BlobOfDer(OpenSslEncrypt(encKey.get(), secret));
  Bytes plain(4);
  len = 4;
  ASSERT_EQ(SKF(*lib_, SKF_PrvKeyDecrypt)(con, 1, reinterpret_cast<ECCCIPHERBLOB*>(c.data()),
                                          plain.data(), &len),
            SAR_OK);
  EXPECT_EQ(plain, secret);
}

TEST_F(CryptoTest, EnvelopedRsaKeyPairImports) {
  ASSERT_EQ(Login(app_), SAR_OK);
  HCONTAINER con = NewContainer("rsa");
  RSAPUBLICKEYBLOB signPub;
  ASSERT_EQ(SKF(*lib_, SKF_GenRSAKeyPair)(con, 1024, &signPub), SAR_OK);

  // The envelope a certification authority builds: PKCS#1 key under SM4-ECB with PKCS#5
  // filler, the SM4 key under the signing key.
  PKey encKey = GenerateRsa(1024);
  unsigned char* der = nullptr;
  int n = i2d_PrivateKey(encKey.get(), &der);
  Bytes plain(der, der + n);
  OPENSSL_free(der);
  const size_t pad = 16 - plain.size() % 16;
  plain.insert(plain.end(), pad, static_cast<uint8_t>(pad));
  Bytes sym = RandomBytes(16);
  Bytes enc = *Sm4Ecb(sym, plain, true);
  PKey signKey = KeyFromRsaBlob(signPub);
  Bytes wrapped = OpenSslEncrypt(signKey.get(), sym, RSA_PKCS1_PADDING);

  auto import = SKF(*lib_, SKF_ImportRSAKeyPair);
  EXPECT_EQ(import(con, SGD_SM4_CBC, wrapped.data(), static_cast<ULONG>(wrapped.size()), enc.data(),
                   static_cast<ULONG>(enc.size())),
            SAR_NOTSUPPORTYETERR);
  Bytes damaged = wrapped;
  damaged[3] ^= 1;
  EXPECT_EQ(import(con, SGD_SM4_ECB, damaged.data(), static_cast<ULONG>(damaged.size()), enc.data(),
                   static_cast<ULONG>(enc.size())),
            SAR_INDATAERR);
  ASSERT_EQ(import(con, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), enc.data(),
                   static_cast<ULONG>(enc.size())),
            SAR_OK);
  RSAPUBLICKEYBLOB exported, want;
  ULONG len = sizeof exported;
  ASSERT_EQ(SKF(*lib_, SKF_ExportPublicKey)(con, FALSE, reinterpret_cast<BYTE*>(&exported), &len),
            SAR_OK);
  RsaBlobOf(encKey.get(), want);
  EXPECT_EQ(std::memcmp(&exported, &want, sizeof want), 0);
}

TEST_F(CryptoTest, ExternalRsaOperations) {
  DEVHANDLE dev = Connect();
  RSAPRIVATEKEYBLOB priv;
  EXPECT_EQ(SKF(*lib_, SKF_GenExtRSAKey)(dev, 1000, &priv), SAR_MODULUSLENERR);
  ASSERT_EQ(SKF(*lib_, SKF_GenExtRSAKey)(dev, 1024, &priv), SAR_OK);
  EXPECT_EQ(ULONG{priv.BitLen}, 1024u);
  RSAPUBLICKEYBLOB pub{};
  pub.AlgID = SGD_RSA;
  pub.BitLen = priv.BitLen;
  std::memcpy(pub.Modulus, priv.Modulus, sizeof pub.Modulus);
  std::memcpy(pub.PublicExponent, priv.PublicExponent, sizeof pub.PublicExponent);

  // A block with a zero first byte, so that the private result keeps its leading zero.
  Bytes block = RandomBytes(128);
  block[0] = 0;
  ULONG len = 0;
  ASSERT_EQ(SKF(*lib_, SKF_ExtRSAPubKeyOperation)(dev, &pub, block.data(), 128, nullptr, &len),
            SAR_OK);
  ASSERT_EQ(len, 128u);
  Bytes c(128), back(128);
  ASSERT_EQ(SKF(*lib_, SKF_ExtRSAPubKeyOperation)(dev, &pub, block.data(), 128, c.data(), &len),
            SAR_OK);
  len = 128;
  ASSERT_EQ(SKF(*lib_, SKF_ExtRSAPriKeyOperation)(dev, &priv, c.data(), 128, back.data(), &len),
            SAR_OK);
  EXPECT_EQ(back, block);
  EXPECT_EQ(SKF(*lib_, SKF_ExtRSAPubKeyOperation)(dev, &pub, block.data(), 127, c.data(), &len),
            SAR_INDATALENERR);
  // A record whose parts do not belong together is no key.
  priv.PrivateExponent[200] ^= 1;
  EXPECT_EQ(SKF(*lib_, SKF_ExtRSAPriKeyOperation)(dev, &priv, c.data(), 128, back.data(), &len),
            SAR_INVALIDPARAMERR);
}

}  // namespace
}  // namespace softskf::tests
