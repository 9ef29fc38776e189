// Signed messages and envelopes made and opened with the certificates of soft keys.

#include "mwservice/middleware/cert_envelope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pkcs7.h"
#include "mwservice/middleware/pkcs7_test_support.h"
#include "mwservice/middleware/skf/skf_error.h"

namespace mw::middleware {
namespace {

using namespace testing;  // NOLINT: the soft-key and PKCS#7 fixtures
using softskf::certgen::KeyType;

const Bytes kContent =
    Ascii("钥匙里的信封 content enveloped on a key, longer than two cipher blocks");

constexpr common::SymAlg kDes3 = 0x10000302;
constexpr common::SymAlg kAes = 0x10000102;
constexpr common::SymAlg kSm4 = 0x402;
constexpr common::SymAlg kSm1 = 0x102;

int Count(const std::string& text, std::string_view what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Session keys made on a key in the journal, and their closings.
struct KeyCalls {
  int made = 0;
  int closed = 0;
};
KeyCalls SessionKeyCalls(const std::string& journal) {
  KeyCalls k;
  for (auto call : {"SKF_GenerateKey ", "SKF_ImportSessionKey ", "SKF_ECCExportSessionKey ",
                    "SKF_RSAExportSessionKey "}) {
    k.made += Count(journal, call);
  }
  k.closed = Count(journal, "SKF_CloseHandle ");
  return k;
}

// Key "k1" (folder "a") with an SM2 container "sm2" and an RSA container "rsa", key "k2"
// (folder "b") with an SM2 container "peer"; every slot holds a certificate, both keys are
// logged in.
class KeyEnvelopeTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    KeyWith("a", "k1", {Sm2("sm2"), ContainerSpec("rsa", KeyType::RSA)});
    KeyWith("b", "k2", {Sm2("peer")});
    Load();
    for (const char* dev : {"k1", "k2"}) {
      auto d = Find(dev);
      ASSERT_TRUE(d);
      auto app = d->GetApp(kAppName);
      ASSERT_TRUE(app);
      ASSERT_TRUE(middleware::Login(**app, kUserPin));
      apps_[dev] = *app;
    }
    Journal("a");
    Journal("b");
  }

  CertPtr CertOf(const std::string& dev, const std::string& container, bool sign) {
    auto c = ContainerOf(apps_[dev], container);
    if (!c) return nullptr;
    for (auto& cert : c->GetCerts(CertKindAll)) {
      if (cert->IsSign == sign) return cert;
    }
    ADD_FAILURE() << "no certificate in " << container;
    return nullptr;
  }
  // Both keys' journals since the last call.
  std::string Journals() { return Journal("a") + Journal("b"); }

  std::map<std::string, AppPtr> apps_;
};

TEST_F(KeyEnvelopeTest, SignedMessagesOnTheKeyVerify) {
  const Bytes data = Ascii("签名原文 signed on the key");
  for (const char* container : {"sm2", "rsa"}) {
    CertPtr cert = CertOf("k1", container, true);
    ASSERT_TRUE(cert);
    struct Form {
      const char* name;
      bool compat;
      bool detached;
    } forms[] = {{"attached", false, false},
                 {"detached", false, true},
                 {"compatible", true, false},
                 {"compatible detached", true, true}};
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(container) + " " + f.name);
      auto msg =
          f.compat ? Pkcs7SignCompat(data, *cert, f.detached) : Pkcs7Sign(data, *cert, f.detached);
      ASSERT_TRUE(msg) << msg.error();
      if (f.detached) {
        EXPECT_EQ(Pkcs7Verify(*msg).error().What(), "PKCS7原文不能为空");
        EXPECT_EQ(Pkcs7Verify(*msg, data).value(), Bytes());
        Bytes other = data;
        other.back() ^= 1;
        EXPECT_FALSE(Pkcs7Verify(*msg, other));
      } else {
        EXPECT_EQ(Pkcs7Verify(*msg).value(), data);
      }
      auto info = Pkcs7GetSignInfo(*msg).value();
      EXPECT_EQ(info.SignCert, cert->GetCertB64());
      EXPECT_EQ(info.Content, f.detached ? Bytes() : data);
    }
  }
  // The key's refusal reaches the caller: an encryption certificate does not sign.
  EXPECT_EQ(Pkcs7Sign(data, *CertOf("k1", "sm2", false), false).error().What(),
            "证书不是签名证书，不能用于签名");
}

// The content key is a session key of the maker's container, exported to each recipient: two
// certificates of another key (SM2 and RSA) and one whose key is in software.
TEST_F(KeyEnvelopeTest, SessionKeyEnvelopeOpensForEveryRecipient) {
  CertPtr maker = CertOf("k2", "peer", false);
  CertPtr sm2 = CertOf("k1", "sm2", false);
  CertPtr rsa = CertOf("k1", "rsa", false);
  auto soft = TestPki::Get().Cert(KeyType::SM2, 0);
  ASSERT_TRUE(maker && sm2 && rsa);
  const std::vector<std::string> to = {sm2->GetCertB64(), rsa->GetCertB64(), soft->B64Cert()};

  for (common::SymAlg alg : {kSm4, kSm1}) {
    for (bool compat : {false, true}) {
      SCOPED_TRACE(std::to_string(alg) + (compat ? " compat" : " gm"));
      auto env = compat ? Pkcs7EnvelopCompat(kContent, to, alg, true, false, maker.get())
                        : Pkcs7Envelop(kContent, to, alg, true, false, maker.get());
      ASSERT_TRUE(env) << env.error();
      auto m = pkcs7::ReadMessage(*env).value();
      ASSERT_TRUE(m.envelopedData);
      EXPECT_EQ(m.envelopedData->recipientInfos.size(), 3u);
      const EnvelopeCipher cipher = EnvelopeCipherForSkf(alg).value();
      EXPECT_EQ(m.envelopedData->contentEncryptionAlgorithm.ToText(),
                compat ? cipher.compatOid : cipher.gmOid);

      for (const CertPtr& c : {sm2, rsa}) {
        EXPECT_EQ(Pkcs7UnEvelop(*env, c.get(), true).value(), kContent) << c->String();
        // SM4 opens in software as well; SM1 is opened on the key whatever the flag.
        EXPECT_EQ(Pkcs7UnEvelop(*env, c.get(), false).value(), kContent) << c->String();
      }
      if (alg == kSm4) {
        EXPECT_EQ(Pkcs7UnEvelop(*env, soft.get(), false).value(), kContent);
      } else {
        EXPECT_EQ(Pkcs7UnEvelop(*env, soft.get(), false).error(), MError(ErrOperationNotSupported));
      }
      const KeyCalls k = SessionKeyCalls(Journals());
      EXPECT_GT(k.made, 0);
      EXPECT_EQ(k.made, k.closed);
    }
  }
}

TEST_F(KeyEnvelopeTest, GmSkfStandardFormOnTheKey) {
  CertPtr other = CertOf("k2", "peer", false);
  for (const char* container : {"sm2", "rsa"}) {
    SCOPED_TRACE(container);
    CertPtr own = CertOf("k1", container, false);
    ASSERT_TRUE(own);
    for (common::SymAlg alg : {kSm4, kSm1}) {
      auto env = Pkcs7Envelop(kContent, {own->GetCertB64()}, alg, true, true, own.get());
      ASSERT_TRUE(env) << env.error();
      EXPECT_EQ(pkcs7::ReadMessage(*env).value().envelopedData->recipientInfos.size(), 1u);
      EXPECT_EQ(Pkcs7UnEvelop(*env, own.get(), true).value(), kContent);
      EXPECT_EQ(Pkcs7UnEvelop(*env, own.get(), false).value(), kContent);
    }
    auto j = Journals();
    // One key export per envelope, no separate generation.
    EXPECT_EQ(Count(j, "SKF_GenerateKey "), 0);
    EXPECT_EQ(SessionKeyCalls(j).made, SessionKeyCalls(j).closed);

    // Two recipients are refused before the key is asked.
    EXPECT_EQ(Pkcs7Envelop(kContent, {own->GetCertB64(), other->GetCertB64()}, kSm4, true, true,
                           own.get())
                  .error()
                  .What(),
              "不支持输入多个解密人证书");
    EXPECT_EQ(Journals(), "");
    // Another certificate: the key made for this envelope is closed all the same.
    EXPECT_EQ(Pkcs7EnvelopCompat(kContent, {other->GetCertB64()}, kSm4, true, true, own.get())
                  .error()
                  .What(),
              "使用的加密证书不一致");
    const KeyCalls k = SessionKeyCalls(Journals());
    EXPECT_EQ(k.made, 1);
    EXPECT_EQ(k.closed, 1);
  }
}

TEST_F(KeyEnvelopeTest, KeyFailuresAreReturnedAndCloseTheSessionKey) {
  CertPtr maker = CertOf("k1", "sm2", false);
  CertPtr rsa = CertOf("k1", "rsa", false);
  const std::vector<std::string> to = {maker->GetCertB64(), rsa->GetCertB64()};

  // The soft key has no DES or AES session keys: its own answer comes back.
  for (common::SymAlg alg : {kDes3, kAes}) {
    auto env = Pkcs7Envelop(kContent, to, alg, true, false, maker.get());
    ASSERT_FALSE(env);
    EXPECT_TRUE(skf::IsSkfError(env.error(), SAR_NOTSUPPORTYETERR)) << env.error().What();
  }
  Journals();

  // The export for the second recipient fails after the key was made.
  SetFault("a", "SKF_RSAExportSessionKeyByHandle", 1, SAR_FAIL);
  auto env = Pkcs7Envelop(kContent, to, kSm4, true, false, maker.get());
  ASSERT_FALSE(env);
  EXPECT_TRUE(skf::IsSkfError(env.error(), SAR_FAIL)) << env.error().What();
  KeyCalls k = SessionKeyCalls(Journals());
  EXPECT_EQ(k.made, 1);
  EXPECT_EQ(k.closed, 1);

  // The encryption on the key fails.
  SetFault("a", "SKF_EncryptUpdate", 1, SAR_FAIL);
  EXPECT_FALSE(Pkcs7Envelop(kContent, to, kSm4, true, false, maker.get()));
  k = SessionKeyCalls(Journals());
  EXPECT_EQ(k.made, 1);
  EXPECT_EQ(k.closed, 1);

  // Opening: a decryption that fails on the key still closes the imported key.
  Bytes good = Pkcs7Envelop(kContent, to, kSm4, true, false, maker.get()).value();
  Journals();
  SetFault("a", "SKF_DecryptUpdate", 1, SAR_FAIL);
  EXPECT_FALSE(Pkcs7UnEvelop(good, rsa.get(), true));
  k = SessionKeyCalls(Journals());
  EXPECT_EQ(k.made, 1);
  EXPECT_EQ(k.closed, 1);

  // The import needs the login: it is asked for through the hook.
  ASSERT_TRUE(middleware::Logout(*apps_["k1"]));
  auto hook = std::make_shared<PinLoginer>(kUserPin);
  SetLoginer(hook);
  auto opened = Pkcs7UnEvelop(good, rsa.get(), true);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, kContent);
  EXPECT_EQ(hook->calls, 1);
}

TEST_F(KeyEnvelopeTest, RecipientAmongThePluggedKeysEncryptionCertificates) {
  std::vector<CertPtr> plugged = GetCerts(CertKindCrypt);
  ASSERT_EQ(plugged.size(), 3u);
  // Given in the reverse of the list order: the list decides.
  std::vector<std::string> to;
  for (auto it = plugged.rbegin(); it != plugged.rend(); ++it) to.push_back((*it)->GetCertB64());
  Bytes env = Pkcs7Envelop(kContent, to, kSm4, false, false, nullptr).value();
  EXPECT_EQ(Pkcs7GetRecipientor(env).value(), plugged.front());
  // Opened without naming a certificate, in software and on the key.
  EXPECT_EQ(Pkcs7UnEvelop(env, nullptr, false).value(), kContent);
  EXPECT_EQ(Pkcs7UnEvelop(env, nullptr, true).value(), kContent);

  CertPtr last = plugged.back();
  Bytes toLast = Pkcs7Envelop(kContent, {last->GetCertB64()}, kSm4, false, false, nullptr).value();
  EXPECT_EQ(Pkcs7GetRecipientor(toLast).value(), last);

  // Signing certificates of the plugged keys are not searched, nor are strangers.
  auto stranger = TestPki::Get().Cert(KeyType::SM2, 1);
  Bytes toSign =
      Pkcs7Envelop(kContent, {CertOf("k1", "sm2", true)->GetCertB64()}, kSm4, false, false, nullptr)
          .value();
  Bytes toStranger =
      Pkcs7Envelop(kContent, {stranger->B64Cert()}, kSm4, false, false, nullptr).value();
  Bytes signedMsg = Pkcs7Sign(kContent, *CertOf("k1", "sm2", true), false).value();
  for (const Bytes* m : {&toSign, &toStranger, &signedMsg}) {
    EXPECT_EQ(Pkcs7GetRecipientor(*m).error(), MError(ErrNoDecryptCert));
    EXPECT_EQ(Pkcs7UnEvelop(*m, nullptr, false).error(), MError(ErrNoDecryptCert));
  }
  EXPECT_EQ(Pkcs7GetRecipientor(Bytes()).error().What(), "pkcs7: input data is empty");
}

}  // namespace
}  // namespace mw::middleware
