// The p11 SM2 key agreement over a real websocket connection between two soft keys: the
// sponsor's and the responder's steps on the kept sign certificate of each side, data that
// crosses encrypted with the agreed key, and what the keys' journals show of replaced handles
// and keys.
#include "mwservice/ws/handler/p11/agreement.h"

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/ws/handler/kit/device_binding.h"
#include "mwservice/ws/handler/p11/p11_reply_test_support.h"

namespace mw::ws::handler::p11::testing::agreement_test {
namespace {

using json::Value;

std::string Unb64(const std::string& b64) {
  auto r = common::Base64Decode(b64);
  EXPECT_TRUE(r) << b64;
  return r ? *r : "";
}

size_t Count(const std::string& journal, const std::string& fn) {
  size_t n = 0;
  for (size_t at = journal.find(fn + " "); at != std::string::npos;
       at = journal.find(fn + " ", at + 1)) {
    if (at == 0 || journal[at - 1] == '\n') ++n;
  }
  return n;
}

// The place among the certificates of the kind of the one on the key: keys of several drivers
// load in no fixed order.
int PlaceOf(const std::string& dev, int kind = middleware::CertKindSign) {
  auto certs = middleware::GetCerts(kind);
  for (size_t i = 0; i < certs.size(); ++i) {
    if (certs[i]->GetDevice()->SkfDevName() == dev) return static_cast<int>(i);
  }
  ADD_FAILURE() << dev;
  return 0;
}

class P11Agreement : public P11PageTest {
 protected:
  void SetUp() override {
    P11PageTest::SetUp();
    ClearAgreementForTesting();
    MakeP11Key("a", "KeyA", "k1", {{"C0", "sponsor", "", "sponsor enc"}});
    MakeP11Key("b", "KeyB", "k2", {{"C0", "responder", "", "responder enc"}});
    Load();
    for (const char* dev : {"k1", "k2"}) {
      auto app = Find(dev)->GetApp(kP11App);
      ASSERT_TRUE(app && middleware::Login(**app, middleware::testing::kUserPin));
    }
  }
  void TearDown() override {
    ClearAgreementForTesting();
    P11PageTest::TearDown();
  }
  // The kept sign certificate is the one on the key: one service plays both sides in turn.
  void Side(const std::string& dev) {
    ASSERT_EQ(Value::parse(Call("GetSignCert", Value{{"index", PlaceOf(dev)}}.dump()))["ret"], 0);
  }
  Value Ask(const char* method, const Value& param) {
    auto v = Value::parse(Call(method, param.dump()), nullptr, false);
    EXPECT_TRUE(v.is_object()) << method;
    return v;
  }
  // The key of the certificate of the kind on the key; the agreement runs on the keys of the
  // encryption certificates.
  std::string PubKey(const std::string& dev, int kind = middleware::CertKindCrypt) {
    dialog_->Answer("SelectCert", PlaceOf(dev, kind));
    auto r = Ask("GetPubKeyData", {{"signflag", kind == middleware::CertKindSign ? 1 : 0}});
    EXPECT_EQ(r["ret"], 0) << r.dump();
    return r.value("pubkey", "");
  }
  // Everything the keys' libraries were asked since the last look, by key.
  std::string Journals() { return Journal("a") + Journal("b"); }

  const std::string sponsorId = common::Base64Encode("sponsor-id");
  const std::string respondId = common::Base64Encode("responder-id");
};

// The blob of GetPubKeyData is the certificate's key as OpenSSL reads it: bit length 256, X
// and Y right-aligned in 64-byte fields. Only signflag 1 takes a signing certificate.
TEST_F(P11Agreement, GetPubKeyDataIsTheCertificateKeyAsOpenSslReadsIt) {
  for (const char* dev : {"k1", "k2"}) {
    for (int kind : {middleware::CertKindSign, middleware::CertKindCrypt}) {
      const std::string blob = Unb64(PubKey(dev, kind));
      ASSERT_EQ(blob.size(), 132u);
      EXPECT_EQ(blob.substr(0, 4), std::string("\x00\x01\x00\x00", 4));
      EXPECT_EQ(blob.substr(4, 32), std::string(32, '\0'));
      EXPECT_EQ(blob.substr(68, 32), std::string(32, '\0'));
      auto cert = middleware::GetCerts(kind)[PlaceOf(dev, kind)];
      auto [status, text] = mw::testing::support::Shell(
          "echo '" + cert->GetCertB64() +
          "' | openssl base64 -d -A | openssl x509 -inform DER -pubkey -noout | openssl pkey "
          "-pubin -text -noout | sed -n '/^pub:/,/^ASN1/p' | grep '^ ' | tr -d ' :\\n'");
      ASSERT_EQ(status, 0) << text;
      std::string hex;
      for (unsigned char c : "\x04" + blob.substr(36, 32) + blob.substr(100, 32)) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[c >> 4];
        hex += kHex[c & 0x0f];
      }
      EXPECT_EQ(text, hex) << dev << " " << kind;
    }
  }
  // signflag 2 or none: the encryption certificates too.
  const std::string expected = R"({"ret":0,"pubkey":")" + PubKey("k2") + "\"}";
  for (const char* p : {R"({"signflag":2})", "{}"}) {
    dialog_->Answer("SelectCert", PlaceOf("k2", middleware::CertKindCrypt));
    EXPECT_EQ(Call("GetPubKeyData", p), expected) << p;
  }
  EXPECT_EQ(dialog_->Pending(), 0u);
}

// The sponsor begins on k1, the responder answers on k2 and encrypts, the sponsor ends on k1
// and decrypts: both keys hold one session key. The responder's key, replaced by the
// sponsor's in this one service, is closed on k2; a new begin closes the old handle on k1.
TEST_F(P11Agreement, TwoKeysAgreeOnOneKeyAndReplacedOnesAreClosed) {
  const std::string sponsorPub = PubKey("k1");
  const std::string responderPub = PubKey("k2");
  Side("k1");
  auto begun = Ask("GenerateAgreementDataWithECC", {{"sponsorid", sponsorId}});
  ASSERT_EQ(begun["ret"], 0) << begun.dump();
  const std::string sponsorTemp = begun["sponsortemppubkey"];
  ASSERT_EQ(Unb64(sponsorTemp).size(), 132u);

  Side("k2");
  // A longer blob is read from its first 132 bytes.
  auto answered = Ask("GenerateAgreementDataAndKeyWithECC",
                      {{"sponsorpubkey", sponsorPub},
                       {"sponsortemppubkey", common::Base64Encode(Unb64(sponsorTemp) + "8 extra.")},
                       {"sponsorid", sponsorId},
                       {"respondid", respondId}});
  ASSERT_EQ(answered["ret"], 0) << answered.dump();
  const std::string plain = common::Base64Encode("data that crosses encrypted");
  auto sealed = Ask("EncryptWithAgreementKey", {{"plaintext", plain}});
  ASSERT_EQ(sealed["ret"], 0) << sealed.dump();
  const std::string cipher = sealed["ciphertext"];
  EXPECT_NE(Unb64(cipher), Unb64(plain));

  Side("k1");
  Journals();
  auto ended = Ask("GenerateKeyWithECC", {{"respondpubkey", responderPub},
                                          {"respondtemppubkey", answered["respondtemppubkey"]},
                                          {"respondid", respondId}});
  ASSERT_EQ(ended.dump(), R"({"ret":0})");
  EXPECT_EQ(Count(Journal("b"), "SKF_CloseHandle"), 1u);
  EXPECT_EQ(Count(Journal("a"), "SKF_CloseHandle"), 0u);
  EXPECT_EQ(Ask("DecryptWithAgreementKey", {{"ciphertext", cipher}}).dump(),
            R"({"plaintext":")" + plain + R"(","ret":0})");

  // The handle stays kept after the end; a second begin replaces it and closes the first.
  Journals();
  ASSERT_EQ(Ask("GenerateAgreementDataWithECC", {{"sponsorid", sponsorId}})["ret"], 0);
  EXPECT_EQ(Count(Journal("a"), "SKF_CloseHandle"), 1u);
}

// Without a kept handle or key nothing reaches a key; a failed begin clears only the handle,
// a failed answer clears the key (and closes the one it replaced); texts and blobs are checked
// before the device is asked.
TEST_F(P11Agreement, RefusalsAndFailedSteps) {
  Side("k1");
  const std::string pub = PubKey("k1");
  const std::string noHandle = PlainErrorReply("没有可用的密钥协商句柄");
  const std::string noKey = PlainErrorReply("没有可用的协商密钥");
  const std::string blob = Unb64(pub);
  const Value endParam{
      {"respondpubkey", pub}, {"respondtemppubkey", pub}, {"respondid", respondId}};
  const Value answerParam{{"sponsorpubkey", pub},
                          {"sponsortemppubkey", pub},
                          {"sponsorid", sponsorId},
                          {"respondid", respondId}};
  auto with = [](Value v, const char* key, const Value& value) {
    v[key] = value;
    return v;
  };
  struct Case {
    const char* method;
    Value param;
    std::string reply;
  };
  const Case cases[] = {
      {"GenerateKeyWithECC", endParam, noHandle},
      {"EncryptWithAgreementKey", {{"plaintext", "AAAA"}}, noKey},
      {"DecryptWithAgreementKey", {{"ciphertext", "AAAA"}}, noKey},
      {"GenerateAgreementDataWithECC",
       {{"sponsorid", sponsorId}, {"alg", "AES"}},
       PlainErrorReply("不支持的算法：AES")},
      {"GenerateAgreementDataWithECC", {{"alg", "SM4"}}, kParamErrorReply},
      {"GenerateAgreementDataAndKeyWithECC", with(answerParam, "alg", "sm4cbc"),
       PlainErrorReply("不支持的算法：SM4CBC")},
      // The agreed key encrypts without an IV: a chaining mode is refused before any key.
      {"GenerateAgreementDataWithECC",
       {{"sponsorid", sponsorId}, {"alg", "sm4_cbc"}},
       PlainErrorReply("协商密钥不支持CBC模式：SM4_CBC")},
      {"GenerateAgreementDataWithECC",
       {{"sponsorid", sponsorId}, {"alg", "SM1_CBC"}},
       PlainErrorReply("协商密钥不支持CBC模式：SM1_CBC")},
      {"GenerateAgreementDataAndKeyWithECC", with(answerParam, "alg", "SM4_CBC"),
       PlainErrorReply("协商密钥不支持CBC模式：SM4_CBC")},
      {"GenerateAgreementDataAndKeyWithECC", with(answerParam, "alg", "Sm1_Cbc"),
       PlainErrorReply("协商密钥不支持CBC模式：SM1_CBC")},
      {"GenerateAgreementDataAndKeyWithECC",
       with(answerParam, "sponsortemppubkey", common::Base64Encode(blob.substr(0, 131))),
       PlainErrorReply("数据长度错误")},
      {"GenerateAgreementDataAndKeyWithECC", with(answerParam, "respondid", ""), kParamErrorReply},
      {"GenerateKeyWithECC", with(endParam, "respondpubkey", common::Base64Encode("short")),
       PlainErrorReply("数据长度错误")},
      {"GenerateKeyWithECC", with(endParam, "respondid", Value()), kParamErrorReply},
      {"EncryptWithAgreementKey", Value::object(), kParamErrorReply},
  };
  Journals();
  for (const auto& c : cases) EXPECT_EQ(Call(c.method, c.param.dump()), c.reply) << c.method;
  const std::string journal = Journals();
  for (const char* fn : {"SKF_GenerateAgreementDataWithECC", "SKF_GenerateKeyWithECC",
                         "SKF_GenerateAgreementDataAndKeyWithECC", "SKF_Encrypt", "SKF_Decrypt"}) {
    EXPECT_EQ(Count(journal, fn), 0u) << fn << "\n" << journal;
  }

  // An agreed key, on one key with itself: sponsor and responder on k1.
  auto begun = Ask("GenerateAgreementDataWithECC", {{"sponsorid", sponsorId}, {"alg", "sm4_ecb"}});
  ASSERT_EQ(begun["ret"], 0) << begun.dump();
  auto answered = Ask(
      "GenerateAgreementDataAndKeyWithECC",
      with(with(answerParam, "sponsortemppubkey", begun["sponsortemppubkey"]), "alg", "SM4_ECB"));
  ASSERT_EQ(answered["ret"], 0) << answered.dump();
  const Value data{{"plaintext", common::Base64Encode("x")}};
  auto sealed = Ask("EncryptWithAgreementKey", data);
  ASSERT_EQ(sealed["ret"], 0) << sealed.dump();
  EXPECT_EQ(Ask("DecryptWithAgreementKey", {{"ciphertext", sealed["ciphertext"]}}).dump(),
            R"({"plaintext":")" + common::Base64Encode("x") + R"(","ret":0})");

  // A refused chaining mode leaves the kept handle and key as they were.
  Journals();
  for (const char* method :
       {"GenerateAgreementDataWithECC", "GenerateAgreementDataAndKeyWithECC"}) {
    EXPECT_EQ(Ask(method, with(answerParam, "alg", "SM4_CBC"))["ret"], -1) << method;
  }
  const std::string refusedJournal = Journals();
  for (const char* fn : {"SKF_GenerateAgreementDataWithECC",
                         "SKF_GenerateAgreementDataAndKeyWithECC", "SKF_CloseHandle"}) {
    EXPECT_EQ(Count(refusedJournal, fn), 0u) << fn << "\n" << refusedJournal;
  }
  EXPECT_EQ(Ask("EncryptWithAgreementKey", data)["ret"], 0);

  // A failed begin clears the handle and leaves the key.
  middleware::testing::SetFault("a", "SKF_GenerateAgreementDataWithECC", 1, SAR_FAIL);
  EXPECT_EQ(Ask("GenerateAgreementDataWithECC", {{"sponsorid", sponsorId}})["ret"], -1);
  EXPECT_EQ(Call("GenerateKeyWithECC", endParam.dump()), noHandle);
  EXPECT_EQ(Ask("EncryptWithAgreementKey", data)["ret"], 0);

  // A failed answer clears the key, closing the one it held.
  Journals();
  middleware::testing::SetFault("a", "SKF_GenerateAgreementDataAndKeyWithECC", 1, SAR_FAIL);
  EXPECT_EQ(Ask("GenerateAgreementDataAndKeyWithECC",
                with(answerParam, "sponsortemppubkey", begun["sponsortemppubkey"]))["ret"],
            -1);
  EXPECT_EQ(Count(Journal("a"), "SKF_CloseHandle"), 1u);
  EXPECT_EQ(Call("EncryptWithAgreementKey", data.dump()), noKey);
}

// Once the key that holds the kept handle and key has gone, both answer the invalid-handle
// error without asking a library (the sponsor's end now runs on the other key's certificate),
// and letting them go closes nothing.
TEST_F(P11Agreement, AKeptKeyOfAGoneKeyIsNotUsedNorClosed) {
  Side("k2");
  const std::string pub = PubKey("k2");
  auto begun = Ask("GenerateAgreementDataWithECC", {{"sponsorid", sponsorId}});
  ASSERT_EQ(begun["ret"], 0) << begun.dump();
  const Value answerParam{{"sponsorpubkey", pub},
                          {"sponsortemppubkey", begun["sponsortemppubkey"]},
                          {"sponsorid", sponsorId},
                          {"respondid", respondId}};
  ASSERT_EQ(Ask("GenerateAgreementDataAndKeyWithECC", answerParam)["ret"], 0);
  Unplug("b", "k2");
  ASSERT_TRUE(SawKeyEvents(0, 1));
  Journals();
  const std::string invalid = PlainErrorReply(kit::StaleHandleError().message);
  EXPECT_EQ(Call("EncryptWithAgreementKey", R"({"plaintext":"AAAA"})"), invalid);
  EXPECT_EQ(Call("GenerateKeyWithECC",
                 Value{{"respondpubkey", pub}, {"respondtemppubkey", pub}, {"respondid", respondId}}
                     .dump()),
            invalid);
  ClearAgreementForTesting();
  const std::string journal = Journals();
  EXPECT_EQ(Count(journal, "SKF_CloseHandle"), 0u) << journal;
  EXPECT_EQ(Count(journal, "SKF_Encrypt"), 0u) << journal;
}

}  // namespace
}  // namespace mw::ws::handler::p11::testing::agreement_test
