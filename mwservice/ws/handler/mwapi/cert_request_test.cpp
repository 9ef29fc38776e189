// Certificate requests made on a soft key over a real connection, checked by OpenSSL's command
// line; the subject text and its encoding.
#include "mwservice/ws/handler/mwapi/cert_request.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include "mwservice/ws/handler/mwapi/ca/attributes.h"
#include "mwservice/ws/handler/mwapi/enrol_test_support.h"
#include "mwservice/ws/handler/mwapi/key_pairs.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace testing;

// The name as OpenSSL prints it on one line, and the string type of each value in order.
struct Printed {
  std::string text;
  std::vector<int> types;
};
Printed Print(const Bytes& der) {
  const unsigned char* p = der.data();
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(name, nullptr);
  if (name == nullptr) return {};
  EXPECT_EQ(p, der.data() + der.size());
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, name, 0, (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_FN_SN);
  char* text = nullptr;
  long n = BIO_get_mem_data(bio, &text);
  Printed out{std::string(text, static_cast<size_t>(n)), {}};
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    out.types.push_back(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i))));
  }
  BIO_free(bio);
  X509_NAME_free(name);
  return out;
}

TEST(MwSubject, TextToName) {
  constexpr int P = V_ASN1_PRINTABLESTRING, U = V_ASN1_UTF8STRING;
  struct Case {
    std::string text;
    std::string printed;
    std::vector<int> types;
  };
  for (const Case& c : std::vector<Case>{
           {"CN=Test,O=Org,C=CN", "C = CN, O = Org, CN = Test", {P, P, P}},
           {"cn=x,ST=s1,p=s2,L=l,Street=1 Road,address=2 Lane,PostalCode=100000,ou=u,SN=7,c=CN",
            "C = CN, ST = s1 + ST = s2, L = l, street = 1 Road + street = 2 Lane, "
            "postalCode = 100000, OU = u, CN = x, serialNumber = 7",
            {P, P, P, P, P, P, P, P, P, P}},
           {"OU=x,OU=y", "OU = x + OU = y", {P, P}},
           {"CN=x,CN=y", "CN = y", {P}},
           {"2.5.4.12=Manager,CN=a", "CN = a, title = Manager", {P, P}},
           {"CN=a,O=b,2.5.4.3=c,2.5.4.3=d", "O = b, CN = c, CN = d", {P, P, P}},
           {"CN=a=b", "", {}},
           {"CN=a,junk,,O=o", "O = o, CN = a", {P, P}},
           {"CN=张三,O=a&b,OU=it's (x)+y-z./:?",
            "O = a&b, OU = \"it's (x)+y-z./:?\", CN = 张三",
            {U, P, U}},
       }) {
    SCOPED_TRACE(c.text);
    auto s = ParseSubject(c.text);
    ASSERT_TRUE(s) << s.error();
    auto der = EncodeSubject(*s);
    ASSERT_TRUE(der) << der.error();
    auto printed = Print(*der);
    EXPECT_EQ(printed.text, c.printed);
    EXPECT_EQ(printed.types, c.types);
  }
  for (const auto& [text, msg] : std::vector<std::pair<std::string, std::string>>{
           {"CN=a, O=b", "不支持的主题项:  O"},
           {"E=x", "不支持的主题项: E"},
           {"CN=a,2.5.x4=Manager", "parsing \"x4\": invalid syntax"},
           {"1.2.99999999999999999999=x",
            "parsing \"99999999999999999999\": value out of range"}}) {
    auto s = ParseSubject(text);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().message, msg);
  }
  EXPECT_EQ(parseObjectIdentifier("+1.-2").value(), (std::vector<int64_t>{1, -2}));
}

class MwCertRequest : public EnrolTest {
 protected:
  // Writes the request of a reply to a file and gives its path.
  std::string Save(const Json& reply, const std::string& name) {
    const std::string path = Root() + "/" + name + ".der";
    Bytes der = Unb64(reply["certRequest"]);
    WriteText(path, std::string(der.begin(), der.end()));
    return path;
  }
};

TEST_F(MwCertRequest, RequestsThatOpensslVerifies) {
  MakeEnrolKey({});
  Start();
  auto sm2 = Call("GenCertReq", "{" + kPin + R"(,"subject":"CN=Test,O=Org,C=CN"})");
  const std::string sm2Path = Save(sm2, "sm2");
  auto v = Shell("openssl req -inform DER -in " + sm2Path +
                 " -verify -vfyopt distid:1234567812345678 -noout -subject -nameopt oneline");
  ASSERT_EQ(v.first, 0) << v.second;
  EXPECT_NE(v.second.find("subject=C = CN, O = Org, CN = Test"), std::string::npos) << v.second;
  EXPECT_NE(v.second.find("verify OK"), std::string::npos) << v.second;
  // The request's key is the container's new signing key.
  auto pub = Shell("openssl req -inform DER -in " + sm2Path + " -noout -pubkey | openssl pkey " +
                   "-pubin -outform DER | tail -c 65 | base64 -w0");
  auto onKey = ContainerAt("DEZU_ECC_APP", "DEZU_ECC");
  ASSERT_TRUE(onKey);
  EXPECT_EQ(pub.second, B64(middleware::ExportPubKeySm2(*onKey, true)->GetGMBytes()));
  EXPECT_EQ(Changes(), (std::vector<std::string>{"10:DEZU_ECC", "2:DEZU_ECC"}));

  for (const auto& [param, alg] : std::vector<std::pair<std::string, std::string>>{
           {R"("alg":"rsa","bitLen":1024,"signAlg":"SHA1_RSA")", "sha1WithRSAEncryption"},
           {R"("alg":"rsa","signAlg":"SHA256_RSA")", "sha256WithRSAEncryption"},
           {R"("alg":"rsa","bitLen":1024)", "sha256WithRSAEncryption"}}) {
    SCOPED_TRACE(param);
    auto rsa = Call("GenCertReq", "{" + param + R"(,"subject":"CN=R"})");
    auto text = Shell("openssl req -inform DER -in " + Save(rsa, "rsa") + " -verify -noout -text");
    ASSERT_EQ(text.first, 0) << text.second;
    EXPECT_NE(text.second.find("Signature Algorithm: " + alg), std::string::npos) << text.second;
    EXPECT_NE(text.second.find("Attributes:\n            (none)"), std::string::npos)
        << text.second;
  }
}

// The attributes the CA's servers read: no SET around a value, so only a plain DER reader
// takes the request apart.
TEST_F(MwCertRequest, CfcaAttributes) {
  MakeEnrolKey({}, {"VQZUK"});
  svc_.Mw().cfcaChallengePassword = "112233";
  Start();
  auto r = Call("GenCertReq", "{" + kPin + R"(,"alg":"rsa","bitLen":1024,"caVid":"cfca.rsa",)" +
                                  R"("subject":"CN=cfca"})");
  const std::string path = Save(r, "cfca");
  auto parsed = Shell("openssl asn1parse -inform DER -in " + path);
  ASSERT_EQ(parsed.first, 0) << parsed.second;
  const std::string& t = parsed.second;
  auto at = t.find(":challengePassword");
  ASSERT_NE(at, std::string::npos) << t;
  EXPECT_NE(t.find("PRINTABLESTRING   :112233", at), std::string::npos) << t;
  auto tempKey = t.find(":1.2.840.113549.1.9.63", at);
  ASSERT_NE(tempKey, std::string::npos) << t;
  // The OCTET STRING after the identifier holds the CfcaTempPubKey: 1, then the RSAPublicKey.
  auto offsetOf = [](const std::string& listing, size_t from) {
    auto line = listing.rfind('\n', listing.find("OCTET STRING", from)) + 1;
    return listing.substr(line, listing.find(':', line) - line);
  };
  const std::string offset = offsetOf(t, tempKey);
  auto temp = Shell("openssl asn1parse -inform DER -in " + path + " -strparse " + offset);
  ASSERT_EQ(temp.first, 0) << temp.second;
  EXPECT_NE(temp.second.find("INTEGER           :01"), std::string::npos) << temp.second;
  auto onKey = ContainerAt("VQZUK", "DEZU_RSA");
  ASSERT_TRUE(onKey);
  std::string hex;
  for (uint8_t b : middleware::ExportPubKeyRsa(*onKey, true)->ToRsaPublicKey().Modulus) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  auto inner = Shell("openssl asn1parse -inform DER -in " + path + " -strparse " + offset +
                     " -strparse " + offsetOf(temp.second, 0));
  EXPECT_NE(inner.second.find("INTEGER           :" + hex), std::string::npos) << inner.second;
  EXPECT_NE(inner.second.find("INTEGER           :010001"), std::string::npos);

  // Not for SM2 keys, whose requests carry no attributes.
  auto sm2 = Call("GenCertReq", R"({"caVid":"cfca.rsa","subject":"CN=cfca"})");
  EXPECT_EQ(Shell("openssl asn1parse -inform DER -in " + Save(sm2, "cfca-sm2") +
                  " | grep -c challengePassword")
                .second,
            "0\n");
}

TEST_F(MwCertRequest, RefusedRequestLeavesTheKeyPair) {
  MakeEnrolKey({});
  Start();
  const std::string before = Call("GenKeyPair", "{" + kPin + "}")["pubKey"];
  const std::string rsaBefore = Call("GenKeyPair", R"({"alg":"rsa","bitLen":1024})")["pubKey"];
  Changes();
  Calls();
  struct Case {
    std::string param;
    std::string reply;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"subject":"CN=x","signAlg":"SHA256_RSA"})",
            R"({"ret":-1,"msg":"SM2证书请求仅支持SM3_SM2签名算法"})"},
           {R"({"subject":"CN=x","alg":"rsa","bitLen":1024,"signAlg":"SM3_SM2"})",
            R"({"ret":-1,"msg":"不支持的签名算法"})"},
           {R"({"subject":"CN=x","alg":"rsa","bitLen":1024,"signAlg":"sha1_rsa"})",
            R"({"ret":-1,"msg":"不支持的签名算法"})"},
           {R"({"subject":"CN=x","alg":"rsa","bitLen":512})",
            R"({"ret":-1,"msg":"不支持的key算法密钥长度"})"},
           {R"({"subject":"CN=x","alg":"dsa"})", R"({"ret":-1,"msg":"不支持的key算法"})"},
           {R"({"subject":"E=x"})", R"({"ret":-1,"msg":"不支持的主题项: E"})"},
           {R"({"subject":""})", R"({"ret":-535822334,"msg":"参数格式错误"})"},
           {"", R"({"ret":-535822334,"msg":"参数格式错误"})"},
           // Nor is a container made for a refused request.
           {R"({"subject":"CN=x","container":"NEW","signAlg":"SHA1_RSA"})",
            R"({"ret":-1,"msg":"SM2证书请求仅支持SM3_SM2签名算法"})"}}) {
    EXPECT_EQ(Raw("GenCertReq", c.param), c.reply) << c.param;
  }
  auto keys = Call("GetPubKeys", R"({"format":"skf"})")["pubKeys"];
  ASSERT_EQ(keys.size(), 2u);
  auto ecc = ContainerAt("DEZU_ECC_APP", "DEZU_ECC");
  auto rsa = ContainerAt("DEZU_ECC_APP", "DEZU_RSA");
  ASSERT_TRUE(ecc && rsa);
  EXPECT_EQ(B64(middleware::ExportPubKeySm2(*ecc, true)->GetBytes()), before);
  EXPECT_EQ(
      getSkfPubKeyString(middleware::KeyPairPublicKey(*middleware::ExportPubKeyRsa(*rsa, true)), "")
          .value(),
      rsaBefore);
  EXPECT_TRUE(Changes().empty());
  EXPECT_TRUE(Calls({"SKF_GenECCKeyPair", "SKF_GenRSAKeyPair", "SKF_CreateContainer"}).empty());
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
