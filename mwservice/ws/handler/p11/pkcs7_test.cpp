// The p11 PKCS#7 methods over a real websocket connection, on a soft key with an SM2 and an RSA
// container: RSA messages checked by `openssl cms -verify`, 3DES envelopes opened by `openssl
// cms -decrypt` with the recipient's key from the soft key's store, the others opened here.
#include "mwservice/ws/handler/p11/pkcs7.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "mwservice/ws/handler/mwapi/message_test_support.h"
#include "mwservice/ws/handler/p11/p11_sign_test_support.h"

namespace mw::ws::handler::p11::testing {
namespace pkcs7_test {

using mw::testing::support::Shell;

constexpr char kContent[] = "p11 消息原文 0123456789";
constexpr char kNoRecipient[] = R"({"ret":-536145857,"msg":"未找到正确的解密证书"})";

class P11Pkcs7 : public P11SignTest {
 protected:
  // `openssl cms -verify` of the DER message, the signer's chain not asked for; the content it
  // writes, or the tool's complaint. The message's outer content type is the GM/T 0010 signed
  // data, which OpenSSL does not know: it reads the message under PKCS#7's own identifier,
  // all the rest (content, certificate, signature) as the service wrote it.
  std::string CmsVerify(const std::string& messageB64) {
    const std::string in = File("signed.der", StandardOuterType(Unb64(messageB64))),
                      out = File("content", "");
    auto [rc, text] =
        Shell("openssl cms -verify -noverify -inform DER -binary -in " + in + " -out " + out);
    if (rc != 0) return "openssl: " + text;
    std::ifstream f(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // What `openssl cms -cmsout -print` says of the DER message.
  std::string CmsPrint(const std::string& messageB64) {
    const std::string in = File("message.der", Unb64(messageB64));
    auto [rc, text] = Shell("openssl cms -cmsout -print -inform DER -in " + in);
    EXPECT_EQ(rc, 0) << text;
    return text;
  }
  // `openssl cms -decrypt` with the RSA container's encryption certificate and key.
  std::string CmsDecrypt(const std::string& envelopeB64) {
    const auto c = Container("R");
    const std::string cert = File("rsa-enc.der", Text(c.encCert)),
                      certPem = middleware::testing::Root() + "/rsa-enc.pem",
                      key = File("rsa-enc.key", c.encKey.pem),
                      in = File("enveloped.der", Unb64(envelopeB64)), out = File("opened", "");
    auto [rc, text] = Shell("openssl x509 -inform DER -in " + cert + " -out " + certPem +
                            " && openssl cms -decrypt -inform DER -binary -in " + in + " -recip " +
                            certPem + " -inkey " + key + " -out " + out);
    if (rc != 0) return "openssl: " + text;
    std::ifstream f(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static std::string StandardOuterType(const std::string& der) {
    using namespace mwapi::testing;
    const Bytes bytes = ToBytes(der);
    auto top = Elements(bytes);
    if (!top || top->size() != 1) return "not a message";
    auto ci = Elements((*top)[0].content);
    if (!ci || ci->size() != 2 || OidText((*ci)[0]) != "1.2.156.10197.6.1.4.2.2") return "not GM";
    Bytes body = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    body.insert(body.end(), (*ci)[1].whole.begin(), (*ci)[1].whole.end());
    const Bytes out = Encode(0x30, body);
    return std::string(out.begin(), out.end());
  }
  static std::string Damaged(const std::string& messageB64) {
    std::string der = Unb64(messageB64);
    der[der.size() - 5] ^= 0x01;  // inside the signature, the last element
    return B64(der);
  }
  std::string EncB64(const std::string& container) {
    return B64(Text(Container(container).encCert));
  }
};

// Signed messages of the kept and of the named certificate carry the content: OpenSSL accepts
// the RSA ones, both verify here, and damaged or foreign messages are false.
TEST_F(P11Pkcs7, SignedMessagesVerifyAndDamagedOnesAreFalse) {
  Start();
  const std::string content = kContent;
  KeepSignCertNamed("p11 rsa");
  const std::string keptRsa = Ok("P7SignB64", {{"b64data", B64(content)}}).value("b64data", "");
  const std::string namedRsa =
      Ok("KLPKCS7SignB64", {{"certSN", kRsaSn}, {"srcB64", B64(content)}}).value("p7Signature", "");
  EXPECT_EQ(CmsVerify(keptRsa), content);
  EXPECT_EQ(CmsVerify(namedRsa), content);
  EXPECT_NE(CmsVerify(Damaged(namedRsa)), content);
  const std::string namedSm2 =
      Ok("KLPKCS7SignB64", {{"certSN", kSm2Sn}, {"srcB64", B64(content)}}).value("p7Signature", "");

  const std::string yes = R"({"ret":0,"result":true})", no = R"({"ret":0,"result":false})";
  for (const auto& m : {keptRsa, namedRsa, namedSm2}) {
    EXPECT_EQ(Ask("P7VerifyB64", {{"b64data", m}}), yes);
    EXPECT_EQ(Ask("KLPKCS7VerifyB64", {{"p7_signature", m}}), yes);
    EXPECT_EQ(Ask("P7VerifyB64", {{"b64data", Damaged(m)}}), no);
    EXPECT_EQ(Ask("KLPKCS7VerifyB64", {{"p7_signature", Damaged(m)}}), no);
  }
  EXPECT_EQ(Ask("P7VerifyB64", {{"b64data", B64("not a message")}}), no);
  // The reply's key is not the request's.
  EXPECT_EQ(Ask("KLPKCS7VerifyB64", {{"p7Signature", namedRsa}}), kParamErrorReply);
  EXPECT_EQ(Ask("P7VerifyB64", {{"b64data", "%%%%"}}),
            PlainErrorReply("illegal base64 data at input byte 0"));
}

// EnvelopB64 is 3DES-CBC that OpenSSL opens; every KLPKCS7EnvelopB64 code names its cipher and
// opens here by the recipient's serial or the first plugged recipient. Only SM1 makes its
// content key on a key, a signing certificate's, chosen (not kept) among several.
TEST_F(P11Pkcs7, EnvelopesOpenWithOpenSslAndHereForEveryCode) {
  Start();
  const std::string content = kContent;
  const std::string sm2 = EncB64("S"), rsa = EncB64("R");
  const std::string envelope =
      Ok("EnvelopB64", {{"b64data", B64(content)}, {"certs", {{{"cert", sm2}}, {{"cert", rsa}}}}})
          .value("b64data", "");
  EXPECT_EQ(CmsDecrypt(envelope), content);
  EXPECT_NE(CmsPrint(envelope).find("des-ede3-cbc"), std::string::npos);
  EXPECT_EQ(Ask("UnEnvelopB64", {{"b64data", envelope}}),
            R"({"ret":0,"b64data":")" + B64(content) + "\"}");

  const struct {
    Value alg;
    std::string cipher;  // as OpenSSL prints the identifier
    bool onKey;
  } codes[] = {
      {nullptr, "des-ede3-cbc", false},
      {0, "des-ede3-cbc", false},
      {1, "des-cbc", false},
      {2, "1.2.156.10197.6.3.2", false},
      {3, "1.2.156.10197.6.3.2", false},
      {4, "1.2.156.10197.6.3.1", true},
  };
  const std::string sm2Sn = EncSn("S");
  for (const auto& c : codes) {
    Value param = {{"srcDataB64", B64(content)}, {"certs", {{{"cert", sm2}}}}};
    if (!c.alg.is_null()) param["alg"] = c.alg;
    Journal("a");
    if (c.onKey) dialog_->Answer("SelectCert", SignCertPlace("p11 sm2"));
    const std::string made = Ok("KLPKCS7EnvelopB64", param).value("envelopedDataB64", "");
    EXPECT_EQ(Journal("a").find("SessionKey") != std::string::npos, c.onKey) << c.alg;
    EXPECT_EQ(dialog_->Calls().size(), c.onKey ? 1u : 0u) << c.alg;
    if (c.onKey && !dialog_->Calls().empty()) {
      EXPECT_EQ(dialog_->Calls()[0].Names.size(), 2u);
    }
    EXPECT_NE(CmsPrint(made).find(c.cipher), std::string::npos) << c.alg;
    EXPECT_EQ(Ask("KLPKCS7UnEnvelopB64", {{"certSN", sm2Sn}, {"envelopedDataB64", made}}),
              R"({"ret":0,"b64data":")" + B64(content) + "\"}")
        << c.alg;
    EXPECT_EQ(Ask("UnEnvelopB64", {{"b64data", made}}),
              R"({"ret":0,"b64data":")" + B64(content) + "\"}")
        << c.alg;
  }
  // Nothing was kept or read from the kept selections.
  EXPECT_FALSE(KeptSelectionsForTesting().sign);
  EXPECT_FALSE(KeptSelectionsForTesting().current);
}

// The faults of the PKCS#7 methods, in the order the methods meet them.
TEST_F(P11Pkcs7, ErrorReplies) {
  Start();
  const std::string sm2 = EncB64("S");
  // An envelope to a certificate no plugged key holds: the CA's.
  const std::string caPem = P11KeyTest::CaDir() + "/ca.cert.pem";
  auto [rc, caDer] = Shell("openssl x509 -in '" + caPem + "' -outform DER");
  ASSERT_EQ(rc, 0) << caDer;
  const std::string stranger =
      Ok("EnvelopB64", {{"b64data", B64("x")}, {"certs", {{{"cert", B64(caDer)}}}}})
          .value("b64data", "");
  const std::string mine =
      Ok("EnvelopB64", {{"b64data", B64("x")}, {"certs", {{{"cert", sm2}}}}}).value("b64data", "");
  const std::string badB64 = PlainErrorReply("illegal base64 data at input byte 0");
  const struct {
    const char* method;
    Value param;
    std::string reply;
  } cases[] = {
      {"UnEnvelopB64", {{"b64data", stranger}}, kNoRecipient},
      {"KLPKCS7UnEnvelopB64", {{"certSN", "nope"}, {"envelopedDataB64", "%%%%"}}, badB64},
      {"KLPKCS7UnEnvelopB64",
       {{"certSN", "nope"}, {"envelopedDataB64", mine}},
       PlainErrorReply("找不到证书")},
      {"KLPKCS7EnvelopB64",
       {{"srcDataB64", "AQID"}, {"certs", {{{"cert", sm2}}}}, {"alg", 5}},
       PlainErrorReply("unknown algorithm 5")},
      {"KLPKCS7EnvelopB64",
       {{"srcDataB64", "AQID"}, {"certs", {{{"cert", sm2}}}}, {"alg", -1}},
       PlainErrorReply("unknown algorithm -1")},
      {"KLPKCS7EnvelopB64",
       {{"srcDataB64", "%%%%"}, {"certs", {{{"cert", sm2}}}}, {"alg", 5}},
       badB64},
      {"KLPKCS7EnvelopB64", {{"srcDataB64", "AQID"}, {"certs", Value::array()}}, kParamErrorReply},
      {"EnvelopB64", {{"b64data", "AQID"}}, kParamErrorReply},
      {"EnvelopB64", {{"certs", {{{"cert", sm2}}}}}, kParamErrorReply},
      {"P7SignB64", Value::object(), kParamErrorReply},
      {"KLPKCS7SignB64", {{"certSN", kRsaSn}}, kParamErrorReply},
      {"KLPKCS7SignB64", {{"certSN", "nope"}, {"srcB64", "%%%%"}}, PlainErrorReply("找不到证书")},
      {"KLPKCS7SignB64", {{"certSN", kRsaSn}, {"srcB64", "%%%%"}}, badB64},
      {"KLPKCS7UnEnvelopB64", {{"certSN", kSm2Sn}}, kParamErrorReply},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(c.method, c.param), c.reply) << c.method << " " << c.param;
  }
  // A recipient that is no certificate ends the call with the parser's message.
  const std::string notCert =
      Ask("EnvelopB64", {{"b64data", "AQID"}, {"certs", {{{"cert", sm2}}, {{"cert", "AQID"}}}}});
  EXPECT_EQ(notCert.rfind(R"({"ret":-1,"msg":")", 0), 0u) << notCert;
  EXPECT_EQ(*page_->Call("UnEnvelopB64", ""), kParamErrorReply);
}

}  // namespace pkcs7_test
}  // namespace mw::ws::handler::p11::testing
