// Signing and decryption with keys of the soft key, checked against OpenSSL's command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mwservice/common/alg.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/container_sign.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/rsa_key_pair.h"
#include "mwservice/middleware/soft_key_test_support.h"

namespace mw::middleware {
namespace {

using namespace testing;  // NOLINT: the soft key fixture
// The tree's, which the soft key's of the same value would make ambiguous.
using testing::kAppName;
using testing::kUserPin;

constexpr uint32_t kNotLoggedIn = SAR_USER_NOT_LOGGED_IN;

ByteView View(std::string_view s) { return crypto::AsBytes(s); }

// A key pair of type "sm2" or "rsa" in a slot of a container, with a certificate of the
// test CA over it; the public key as PEM.
std::string AddCert(const std::string& dev, const std::string& container, const std::string& type,
                    bool sign, uint32_t usage, const std::string& cn) {
  const std::string root = StoreRoot();
  std::string pem;
  EXPECT_EQ(softskf::GenerateKeyPair(root, dev, kAppName, container, type,
                                     type == "rsa" ? 2048 : 256, sign, &pem),
            "");
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", cn}};
  spec.publicPem = pem;
  spec.keyUsage = usage;
  auto cert = softskf::certgen::Issue(TestCa(), spec);
  EXPECT_TRUE(cert) << cert.error();
  if (cert) {
    EXPECT_EQ(softskf::ImportCert(root, dev, kAppName, container, sign, cert->der), "");
  }
  return pem;
}

void AddContainer(const std::string& dev, const std::string& container) {
  ASSERT_EQ(softskf::AddContainer(StoreRoot(), dev, kAppName, container), "");
}

class AppPinLoginer : public DeviceAppLoginer {
 public:
  Status Login(const AppPtr& app) override {
    ++calls;
    return middleware::Login(*app, kUserPin);
  }
  std::atomic<int> calls{0};
};

class CertSignTest : public SoftKeyTest {
 protected:
  void SetUp() override {
    SoftKeyTest::SetUp();
    dir_ = std::filesystem::path(StoreRoot()).parent_path() / "openssl";
    std::filesystem::create_directories(dir_);
  }

  // One key "K" with containers "SM2" (signing and encryption) and "RSA" (the same).
  void MakeKeys() {
    MakeKeyWithCerts("K", {});
    AddContainer("K", "SM2");
    sm2Pem_ = AddCert("K", "SM2", "sm2", true, softskf::certgen::kDigitalSignature, "sm2 sign");
    AddCert("K", "SM2", "sm2", false, softskf::certgen::kKeyEncipherment, "sm2 crypt");
    AddContainer("K", "RSA");
    rsaPem_ = AddCert("K", "RSA", "rsa", true, softskf::certgen::kDigitalSignature, "rsa sign");
    AddCert("K", "RSA", "rsa", false,
            softskf::certgen::kKeyEncipherment | softskf::certgen::kDataEncipherment, "rsa crypt");
    app_ = OpenApp("K");
    ASSERT_TRUE(app_);
  }

  CertPtr CertOf(const std::string& container, bool sign) {
    auto c = app_->GetContainer(container);
    EXPECT_TRUE(c) << c.error();
    if (!c) return nullptr;
    for (auto& cert : (*c)->GetCerts(CertKindAll)) {
      if (cert->IsSign == sign) return cert;
    }
    ADD_FAILURE() << "no certificate in " << container;
    return nullptr;
  }
  ContainerPtr ContainerOf(const std::string& name) {
    auto c = app_->GetContainer(name);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : nullptr;
  }
  void LogIn() { ASSERT_TRUE(middleware::Login(*app_, kUserPin)); }

  std::string Write(const std::string& name, ByteView data) {
    auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return path;
  }
  // `openssl dgst` over the original data with the public key of pem.
  bool OpensslVerifies(const std::string& digestOpts, const std::string& pem, ByteView data,
                       ByteView sig) {
    auto pub = Write("pub.pem", View(pem));
    auto in = Write("data", data);
    auto sigPath = Write("sig", sig);
    std::string cmd = "openssl dgst " + digestOpts + " -verify " + pub + " -signature " + sigPath +
                      " " + in + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  std::filesystem::path dir_;
  AppPtr app_;
  std::string sm2Pem_, rsaPem_;
};

constexpr char kSm2Opts[] = "-sm3 -sigopt distid:1234567812345678";

TEST_F(CertSignTest, SignaturesVerifyWithOpensslOverTheOriginalData) {
  MakeKeys();
  LogIn();
  const std::string data = "原文 to be signed";
  auto sm2 = CertOf("SM2", true);
  auto rsa = CertOf("RSA", true);
  ASSERT_TRUE(sm2 && rsa);

  auto sig = sm2->Sign(View(data), common::kSignSM3_SM2);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(OpensslVerifies(kSm2Opts, sm2Pem_, View(data), *sig));
  EXPECT_TRUE(sm2->VerifySign(View(data), *sig, common::kSignSM3_SM2));
  EXPECT_FALSE(OpensslVerifies(kSm2Opts, sm2Pem_, View("other data"), *sig));

  // SignHash takes e as it is: the pre-hash made outside gives a signature over the data.
  auto e = sm2->Sm2PreHash(View(data), {});
  ASSERT_TRUE(e);
  auto hashSig = sm2->SignHash(*e, common::kSignSM3_SM2);
  ASSERT_TRUE(hashSig) << hashSig.error();
  EXPECT_TRUE(OpensslVerifies(kSm2Opts, sm2Pem_, View(data), *hashSig));

  struct Case {
    int alg;
    crypto::Hash hash;
    const char* opts;
  };
  for (auto [alg, hash, opts] : {Case{common::kSignSHA1_RSA, crypto::Hash::SHA1, "-sha1"},
                                 Case{common::kSignSHA256_RSA, crypto::Hash::SHA256, "-sha256"}}) {
    SCOPED_TRACE(alg);
    auto s = rsa->Sign(View(data), alg);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->size(), 256u);
    EXPECT_TRUE(OpensslVerifies(opts, rsaPem_, View(data), *s));
    auto h = rsa->SignHash(crypto::Digest(hash, View(data)), alg);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(*h, *s);  // PKCS#1 v1.5 is deterministic
    auto text = rsa->SignString(View(data), alg);
    ASSERT_TRUE(text);
    EXPECT_TRUE(rsa->VerifySignString(View(data), *text, alg));
  }
}

TEST_F(CertSignTest, Sm2SignatureIsMinimalDer) {
  MakeKeys();
  LogIn();
  // r with its high bit set needs a zero byte in front; s is short after its leading zeros.
  Bytes record(128, 0);
  record[32] = 0x80;
  std::fill(record.begin() + 33, record.begin() + 64, 0x01);
  record[126] = 0x01;
  record[127] = 0x02;
  controls_.Canned("SKF_ECCSignData", record);
  auto sig = CertOf("SM2", true)->SignHash(Bytes(32, 3), 1);
  ASSERT_TRUE(sig) << sig.error();
  Bytes want(6 + 31, 0x01);
  const Bytes head{0x30, 0x27, 0x02, 0x21, 0x00, 0x80};
  std::copy(head.begin(), head.end(), want.begin());
  for (uint8_t b : {0x02, 0x02, 0x01, 0x02}) want.push_back(b);
  EXPECT_EQ(*sig, want);
}

TEST_F(CertSignTest, RefusalsComeBeforeAnyLoginOrKeyCall) {
  MakeKeys();
  MakeKeyWithCerts("N", {});
  AddContainer("N", "C");
  AddCert("N", "C", "sm2", true, softskf::certgen::kContentCommitment, "commitment only");
  auto other = OpenApp("N");
  ASSERT_TRUE(other);
  auto commitment = other->GetCerts(CertKindAll);
  ASSERT_EQ(commitment.size(), 1u);  // the tree takes it as a signing certificate

  auto hook = std::make_shared<PinLoginer>(kUserPin);
  SetLoginer(hook);
  controls_.ClearJournal();
  auto sm2 = CertOf("SM2", true);
  auto rsa = CertOf("RSA", true);
  auto crypt = CertOf("SM2", false);
  const Bytes d32(32, 1), d20(20, 1);
  struct Case {
    CertPtr cert;
    bool hash;
    Bytes in;
    int alg;
    std::string error;
  };
  const std::string usage = "证书不是签名证书，不能用于签名";
  for (const auto& c : std::vector<Case>{
           {commitment[0], false, d32, 1, usage},
           {commitment[0], true, d32, 1, usage},
           {crypt, false, {}, 1, usage},  // the usage first, then the empty data
           {sm2, false, {}, 1, "原文不能为空"},
           {sm2, true, {}, 1, "HASH不能为空"},
       }) {
    auto r = c.hash ? c.cert->SignHash(c.in, c.alg) : c.cert->Sign(c.in, c.alg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_EQ(hook->calls, 0);
  EXPECT_TRUE(controls_.Calls("SKF_ECCSignData").empty());

  // Logged in, the algorithm and digest checks still answer before the key is asked.
  LogIn();
  controls_.ClearJournal();
  for (const auto& c : std::vector<Case>{
           {sm2, false, d32, 2, "证书不支持此签名算法"},
           {sm2, true, d32, 3, "证书不支持此签名算法"},
           {rsa, false, d32, 1, "证书不支持此签名算法"},
           {rsa, true, d32, 1, "证书不支持此签名算法"},
           {rsa, true, d32, 2, "摘要长度不正确"},
           {rsa, true, d20, 3, "摘要长度不正确"},
       }) {
    auto r = c.hash ? c.cert->SignHash(c.in, c.alg) : c.cert->Sign(c.in, c.alg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error) << c.alg;
  }
  EXPECT_TRUE(controls_.Calls("SKF_ECCSignData").empty());
  EXPECT_TRUE(controls_.Calls("SKF_RSASignData").empty());
}

TEST_F(CertSignTest, LoginOnDemandThroughTheHook) {
  MakeKeys();
  auto sm2 = CertOf("SM2", true);
  auto r = sm2->Sign(View("data"), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MError(ErrNoUi));
  auto d = CertOf("SM2", false)->Decrypt(Bytes(200, 1));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), MError(ErrNoUi));

  auto hook = std::make_shared<PinLoginer>(kUserPin);
  SetLoginer(hook);
  ASSERT_TRUE(sm2->Sign(View("data"), 1));
  EXPECT_EQ(hook->calls, 1);
  EXPECT_TRUE(sm2->IsLogined());
  ASSERT_TRUE(CertOf("RSA", true)->Sign(View("data"), 3));  // the same application
  EXPECT_EQ(hook->calls, 1);

  ASSERT_TRUE(sm2->Logout());
  EXPECT_FALSE(sm2->IsLogined());
}

TEST_F(CertSignTest, Sm2KeyThatForgotItsLoginIsLoggedInOnceAndAskedAgain) {
  MakeKeys();
  LogIn();
  auto hook = std::make_shared<PinLoginer>(kUserPin);
  SetLoginer(hook);
  auto sm2 = CertOf("SM2", true);
  const std::string data = "data";

  // The key forgets the login once: one dialog, the same digest signed again.
  controls_.ClearJournal();
  controls_.Fault("SKF_ECCSignData", 1, kNotLoggedIn);
  auto sig = sm2->Sign(View(data), 1);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(hook->calls, 1);
  EXPECT_TRUE(OpensslVerifies(kSm2Opts, sm2Pem_, View(data), *sig));
  auto calls = controls_.Calls("SKF_ECCSignData");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], calls[1]);

  // Twice: the second answer is returned and logged; there is no third attempt.
  controls_.ClearJournal();
  controls_.Fault("SKF_ECCSignData", 2, kNotLoggedIn);
  ::mw::testing::support::LogCapture capture;
  auto again = sm2->SignHash(Bytes(32, 9), 1);
  ASSERT_FALSE(again);
  EXPECT_TRUE(skf::IsSkfError(again.error(), kNotLoggedIn));
  EXPECT_EQ(hook->calls, 2);
  EXPECT_EQ(controls_.Calls("SKF_ECCSignData").size(), 2u);
  EXPECT_TRUE(capture.Contains("[ERROR] Sign")) << capture.Text();

  // RSA: returned at once, no dialog, and the flag stays set.
  controls_.Fault("SKF_RSASignData", 1, kNotLoggedIn);
  auto rsa = CertOf("RSA", true)->Sign(View(data), 3);
  ASSERT_FALSE(rsa);
  EXPECT_TRUE(skf::IsSkfError(rsa.error(), kNotLoggedIn));
  EXPECT_EQ(hook->calls, 2);
  EXPECT_TRUE(app_->IsLogined());
  EXPECT_TRUE(CertOf("RSA", true)->Sign(View(data), 3));

  // A cancelled dialog ends the retry with its error.
  class Cancel : public Loginer {
   public:
    Status Login(const CertPtr&) override { return Fail("用户取消"); }
  };
  SetLoginer(std::make_shared<Cancel>());
  controls_.Fault("SKF_ECCSignData", 1, kNotLoggedIn);
  auto cancelled = sm2->Sign(View(data), 1);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "用户取消");
  EXPECT_FALSE(app_->IsLogined());
}

TEST_F(CertSignTest, DecryptionOfOneCipherInEveryForm) {
  MakeKeys();
  LogIn();
  auto crypt = CertOf("SM2", false);
  const std::string plain = "session key bytes 0123456789";
  auto der = crypt->EncryptWithFormat(View(plain), "asn1");
  ASSERT_TRUE(der) << der.error();
  auto parsed = skf::ParseEccCipherText(*der);
  ASSERT_TRUE(parsed);
  for (const char* form : {"asn1", "gm", "skf"}) {
    SCOPED_TRACE(form);
    auto bytes = parsed->GetBytes(form);
    ASSERT_TRUE(bytes);
    auto out = crypt->Decrypt(*bytes);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(std::string(out->begin(), out->end()), plain);
  }
  EXPECT_FALSE(crypt->Decrypt(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}));

  // The re-login rule holds for SM2 decryption too.
  auto hook = std::make_shared<PinLoginer>(kUserPin);
  SetLoginer(hook);
  controls_.Fault("SKF_PrvKeyDecrypt", 1, kNotLoggedIn);
  EXPECT_TRUE(crypt->Decrypt(*der));
  EXPECT_EQ(hook->calls, 1);

  // RSA: the key gives the padded block, the certificate the message.
  auto rsa = CertOf("RSA", false);
  auto cipher = rsa->Encrypt(View(plain));
  ASSERT_TRUE(cipher);
  auto out = rsa->Decrypt(*cipher);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::string(out->begin(), out->end()), plain);
  controls_.Fault("SKF_RSAPrvKeyDecrypt", 1, kNotLoggedIn);
  EXPECT_FALSE(rsa->Decrypt(*cipher));
  EXPECT_EQ(hook->calls, 1);
}

TEST_F(CertSignTest, CheckLoginedProbesOnlyTheTwoDeviceTypes) {
  MakeKeys();
  LogIn();
  controls_.ClearJournal();
  auto sm2 = CertOf("SM2", true);
  EXPECT_TRUE(sm2->CheckLogined());
  EXPECT_EQ(controls_.Journal().size(), 0u);

  // The same key through a driver of a probed device type.
  for (auto& dev : devices_) dev->Close();
  devices_.clear();
  driver_->Unload();
  auto d = skf::SKFDriver::New("soft", "KelmoCA数字证书设备-LM", kSoftSkf, false);
  ASSERT_TRUE(d) << d.error();
  driver_ = *d;
  app_ = OpenApp("K");
  ASSERT_TRUE(app_);
  EXPECT_FALSE(CertOf("SM2", true)->CheckLogined());  // a fresh tree is not logged in
  LogIn();
  for (auto [container, sign, fn] :
       {std::tuple{"SM2", true, "SKF_ECCSignData"}, std::tuple{"RSA", true, "SKF_RSASignData"},
        std::tuple{"SM2", false, "SKF_PrvKeyDecrypt"},
        std::tuple{"RSA", false, "SKF_RSAPrvKeyDecrypt"}}) {
    SCOPED_TRACE(fn);
    auto cert = CertOf(container, sign);
    controls_.ClearJournal();
    EXPECT_TRUE(cert->CheckLogined());
    EXPECT_FALSE(controls_.Calls(fn).empty());
    controls_.Fault(fn, 1, SAR_FAIL);
    EXPECT_TRUE(cert->CheckLogined());
    controls_.Fault(fn, 1, kNotLoggedIn);
    EXPECT_FALSE(cert->CheckLogined());
    EXPECT_FALSE(app_->IsLogined());
    controls_.ClearJournal();
    EXPECT_FALSE(cert->CheckLogined());  // no probe once the flag is clear
    EXPECT_TRUE(controls_.Calls(fn).empty());
    LogIn();
  }
}

TEST_F(CertSignTest, ContainerSignsWithItsOwnKey) {
  MakeKeys();
  auto hook = std::make_shared<AppPinLoginer>();
  SetDeviceAppLoginer(hook);
  const std::string data = "certification request info";
  auto sm2 = ContainerOf("SM2");
  auto rsa = ContainerOf("RSA");

  EXPECT_EQ(sm2->Sign({}, 1), Fail("原文不能为空"));
  EXPECT_EQ(hook->calls, 0);
  auto sig = sm2->Sign(View(data), 1);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(hook->calls, 1);
  EXPECT_TRUE(OpensslVerifies(kSm2Opts, sm2Pem_, View(data), *sig));

  ContainerSigner signer(sm2);
  auto pub = signer.Public();
  ASSERT_TRUE(pub) << pub.error();
  EXPECT_EQ(std::get<crypto::Sm2Point>(*pub), *CertOf("SM2", true)->GetSM2PublicKey());
  auto viaSigner = signer.Sign(View(data), crypto::Hash::SHA256);  // the hash is ignored
  ASSERT_TRUE(viaSigner);
  EXPECT_TRUE(OpensslVerifies(kSm2Opts, sm2Pem_, View(data), *viaSigner));

  RsaContainerSigner rsaSigner(rsa);
  auto rsaPub = rsaSigner.Public();
  ASSERT_TRUE(rsaPub) << rsaPub.error();
  EXPECT_EQ(std::get<crypto::RsaPublicKey>(*rsaPub), *CertOf("RSA", true)->GetRsaPublicKey());
  for (auto [hash, opts] :
       {std::pair{crypto::Hash::SHA1, "-sha1"}, std::pair{crypto::Hash::SHA256, "-sha256"}}) {
    auto s = rsaSigner.Sign(crypto::Digest(hash, View(data)), hash);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(OpensslVerifies(opts, rsaPem_, View(data), *s));
  }
  EXPECT_EQ(rsaSigner.Sign(Bytes(32, 1), crypto::Hash::SM3), Fail("不支持的摘要算法"));
  auto whole = rsa->Sign(View(data), 2);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(OpensslVerifies("-sha1", rsaPem_, View(data), *whole));

  EXPECT_EQ(rsa->SignHash(Bytes(32, 1), 2), Fail("摘要长度不正确"));
  EXPECT_EQ(rsa->SignHash(Bytes(20, 1), 3), Fail("摘要长度不正确"));
  EXPECT_EQ(rsa->Sign(View(data), 4), Fail("不支持算法"));
  EXPECT_EQ(sm2->SignHash({}, 1), Fail("HASH不能为空"));
  // Any length goes to the key unchanged; the soft key refuses this one itself.
  controls_.ClearJournal();
  auto shortDigest = sm2->SignHash(Bytes(7, 1), 1);
  ASSERT_FALSE(shortDigest);
  EXPECT_EQ(shortDigest.error().kind, ErrorKind::Skf);
  EXPECT_EQ(controls_.Calls("SKF_ECCSignData").size(), 1u);
  EXPECT_EQ(Container::appendHashOidBeforeHashData(1, Bytes(32, 1)), Fail("不支持的摘要算法"));
  auto info = Container::appendHashOidBeforeHashData(2, Bytes(3, 0xAB));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size(), 18u);  // no length check here
  EXPECT_EQ((*info)[14], 0x14);

  // Re-login through the application hook for SM2; RSA fails at once.
  controls_.Fault("SKF_ECCSignData", 1, kNotLoggedIn);
  EXPECT_TRUE(sm2->Sign(View(data), 1));
  EXPECT_EQ(hook->calls, 2);
  controls_.Fault("SKF_RSASignData", 1, kNotLoggedIn);
  EXPECT_FALSE(rsa->Sign(View(data), 3));
  EXPECT_EQ(hook->calls, 2);

  // A short public-key export leaves the RSA signer without a key.
  controls_.Canned("SKF_ExportPublicKey", Bytes(267, 1));
  EXPECT_EQ(rsaSigner.Public(), Fail("数据长度错误"));
}

}  // namespace
}  // namespace mw::middleware
