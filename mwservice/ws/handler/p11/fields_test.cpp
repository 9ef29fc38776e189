// The p11 field methods over a real websocket connection: name items of certificates with two
// units and two common names in subject and issuer, held against OpenSSL's reading, and
// extensions of every value kind in plain and base64 form.
#include "mwservice/ws/handler/p11/fields.h"

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/ws/handler/p11/p11_reply_test_support.h"

namespace mw::ws::handler::p11::testing::fields {
namespace {

using middleware::CertPtr;

// The attributes of the items 0 to 19, in item order.
const char* const kItemOids[] = {
    "2.5.4.3",
    "2.5.4.6",
    "2.5.4.10",
    "2.5.4.11",
    "2.5.4.8",
    "2.5.4.7",
    "1.2.840.113549.1.9.1",
    "2.5.4.42",
    "2.5.4.1",
    "2.5.4.12",
    "2.5.4.4",
    "2.5.4.43",
    "2.5.4.16",
    "2.5.4.17",
    "2.5.4.18",
    "2.5.4.20",
    "1.2.156.112586.1.1",
    "1.2.156.112586.1.2",
    "1.2.156.112586.1.3",
    "1.2.156.112586.1.6",
};

// Every item, two units and two common names.
constexpr char kIssuer[] =
    "/C=CN/ST=北京/L=海淀/O=测试机构/OU=一部/OU=二部/CN=根甲/CN=根乙/emailAddress=ca@example.com"
    "/GN=发证/2.5.4.1=别名/title=主任/SN=王/initials=W/postalAddress=长安街1号/postalCode=100000"
    "/postOfficeBox=信箱8/telephoneNumber=+86 10 1234/1.2.156.112586.1.1=甲"
    "/1.2.156.112586.1.2=乙/1.2.156.112586.1.3=丙/1.2.156.112586.1.6=丁";
// No given name, among others.
constexpr char kSubject[] =
    "/CN=字段 一/OU=研发/O=p11 fields/OU=测试/CN=字段 二/C=CN/title=工程师"
    "/1.2.156.112586.1.6=编号6";
constexpr char kSerial[] = "0ABC12";  // looked up as abc12

// Extension values (DER, hex) and the text they give.
struct ExtCase {
  const char* oid;
  const char* der;  // nullptr: not written by the test
  std::string text;
};
const ExtCase kExtensions[] = {
    {"1.2.3.4.1", "0C0BE4B8ADE696872065787421", "中文 ext!"},  // UTF8String
    {"1.2.3.4.2", "04020AFF", "0AFF"},                         // OCTET STRING: capital hex
    {"1.2.3.4.3", "3003020101", ""},                           // SEQUENCE
    {"1.2.3.4.4", "1E044E2D6587", "中文"},                     // BMPString
    {"1.2.3.4.5", "1304417A2031", "Az 1"},                     // PrintableString
    {"1.2.3.4.6", "0C01410500", "A"},                          // what follows is ignored
    {"1.2.3.4.7", "0C01FF", ""},                               // not UTF-8, not an OCTET STRING
    {"1.2.3.4.8", "020105", ""},                               // INTEGER
    {"1.2.3.4.9", "0C05414243", ""},                           // longer than the value
    {"1.2.3.4", nullptr, ""},                                  // not there
    {"1.2.3.4.1.0", nullptr, ""},
    {"2.5.29.15", nullptr, ""},  // key usage, a BIT STRING the issuer writes
};

class P11Fields : public P11PageTest {
 protected:
  static const std::string& FieldsCa() {
    static const std::string dir = [] {
      std::string d = middleware::testing::Root() + "/p11fieldsca";
      auto [status, out] = mw::testing::support::Shell(std::string(SOFTSKF_ADMIN) + " make-ca '" +
                                                       d + "' --subject '" + kIssuer + "'");
      EXPECT_EQ(status, 0) << out;
      return d;
    }();
    return dir;
  }
  // Key k1 with the certificate of many fields in container C9, after the plain containers.
  void MakeFieldsKey(const std::vector<P11Container>& plain = {}) {
    MakeP11Key("a", "KeyA", "k1", plain);
    const std::string at = std::string("k1 ") + kP11App + " C9";
    Admin("a", "add-container " + at);
    Admin("a", "gen-key " + at + " --type sm2");
    std::string exts;
    for (const auto& e : kExtensions) {
      if (e.der) exts += std::string(" --ext ") + e.oid + ":" + e.der;
    }
    Admin("a", "issue-cert " + at + " --ca '" + FieldsCa() + "' --subject '" + kSubject +
                   "' --serial " + kSerial + exts);
  }
  static CertPtr FieldsCert() {
    for (const auto& cert : middleware::GetCerts(middleware::CertKindAll)) {
      if (cert->GetSubjectItem(0) == "字段 二") return cert;
    }
    ADD_FAILURE() << "no certificate of many fields";
    return nullptr;
  }
};

std::string Content(const std::string& text) { return R"({"ret":0,"content":")" + text + R"("})"; }
std::string CertInfo(const std::string& text) {
  return R"({"ret":0,"certInfo":")" + text + R"("})";
}

// Item n as OpenSSL reads the name: the last common name, the first value of the others,
// "" for an attribute the name does not carry.
std::string ExpectedItem(std::map<std::string, std::vector<std::string>>& name, size_t n) {
  auto& values = name[kItemOids[n]];
  if (values.empty()) return "";
  return n == 0 ? values.back() : values.front();
}

TEST_F(P11Fields, ItemsZeroToNineteenAgreeWithOpenSsl) {
  MakeFieldsKey();
  Load();
  const std::string b64 = FieldsCert()->GetCertB64();
  auto subject = OpenSslName(b64, "-subject");
  auto issuer = OpenSslName(b64, "-issuer");
  ASSERT_EQ(subject["2.5.4.11"].size(), 2u);
  ASSERT_EQ(subject["2.5.4.3"].size(), 2u);
  ASSERT_EQ(issuer["2.5.4.11"].size(), 2u);
  ASSERT_EQ(issuer["2.5.4.3"].size(), 2u);

  struct Method {
    const char* name;
    bool issuer;
    std::string extra;  // the request's other keys
  } methods[] = {
      {"GetSubjectItem", false, ""},
      {"GetIssuerItem", true, ""},
      {"GetSubjectItemFromCertB64", false, R"(,"certb64":")" + b64 + R"(")"},
      {"GetIssuerItemFromCertB64", true, R"(,"certb64":")" + b64 + R"(")"},
      {"KLCertGetSubjectItem", false, R"(,"certSN":"abc12")"},
      {"KLCertGetIssuerItem", true, R"(,"certSN":"abc12")"},
  };
  for (const auto& m : methods) {
    auto& name = m.issuer ? issuer : subject;
    for (size_t n = 0; n < std::size(kItemOids); ++n) {
      EXPECT_EQ(Call(m.name, R"({"index":)" + std::to_string(n) + m.extra + "}"),
                Content(ExpectedItem(name, n)))
          << m.name << " " << n;
    }
    // Outside the table nothing, also where a narrowing would land inside it; absent: 0.
    for (const char* index : {"20", "-1", "4294967299"}) {
      EXPECT_EQ(Call(m.name, R"({"index":)" + std::string(index) + m.extra + "}"), Content(""))
          << m.name << " " << index;
    }
    EXPECT_EQ(Call(m.name, "{" + (m.extra.empty() ? "" : m.extra.substr(1)) + "}"),
              Content(m.issuer ? "根乙" : "字段 二"))
        << m.name;
  }
  EXPECT_EQ(Call("GetSubjectItem", R"({"index":7})"), Content(""));
  EXPECT_EQ(Call("GetSubjectItem", R"({"index":3})"), Content("研发"));
  EXPECT_EQ(Call("GetIssuerItem", R"({"index":3})"), Content("一部"));
  EXPECT_TRUE(dialog_->Calls().empty());
}

TEST_F(P11Fields, ExtensionValuesAsTextAndBase64) {
  MakeFieldsKey();
  Load();
  const std::string b64 = FieldsCert()->GetCertB64();
  struct Method {
    const char* plain;
    const char* base64;
    std::string extra;
  } methods[] = {
      {"GetCertExtensionByOid", "GetCertExtensionByOidB64", ""},
      {"GetCertExtensionByOidFromCertB64", "GetCertExtensionByOidB64FromCertB64",
       R"(,"certb64":")" + b64 + R"(")"},
      {"KLCertGetCertExtensionByOid", "KLCertGetCertExtensionByOidB64", R"(,"certSN":"abc12")"},
  };
  for (const auto& m : methods) {
    for (const auto& e : kExtensions) {
      const std::string param = R"({"oid":")" + std::string(e.oid) + R"(")" + m.extra + "}";
      EXPECT_EQ(Call(m.plain, param), CertInfo(e.text)) << m.plain << " " << e.oid;
      EXPECT_EQ(Call(m.base64, param), CertInfo(common::Base64Encode(e.text)))
          << m.base64 << " " << e.oid;
    }
  }
  // The base64 of the four characters, not of the two bytes (Cv8=).
  EXPECT_EQ(Call("GetCertExtensionByOidB64", R"({"OID":"1.2.3.4.2"})"), CertInfo("MEFGRg=="));
  EXPECT_TRUE(dialog_->Calls().empty());
}

// The item methods use the current certificate, the extension methods the kept sign one:
// each asks when there is none, and the sign choice becomes the current certificate.
TEST_F(P11Fields, ItemsUseTheCurrentAndExtensionsTheKeptSignCertificate) {
  MakeFieldsKey({{"C0", "plain one"}});
  Load();
  dialog_->Answer("SelectCert", 0);
  EXPECT_EQ(Call("GetIssuerItem", "{}"), Content("P11 Test CA"));
  EXPECT_EQ(Cn(KeptSelectionsForTesting().current), "plain one");
  EXPECT_FALSE(KeptSelectionsForTesting().sign);

  dialog_->Answer("SelectCert", 1);
  EXPECT_EQ(Call("GetCertExtensionByOid", R"({"oid":"1.2.3.4.1"})"), CertInfo("中文 ext!"));
  EXPECT_EQ(Call("GetCertExtensionByOidB64", R"({"oid":"1.2.3.4.4"})"),
            CertInfo(common::Base64Encode("中文")));
  EXPECT_EQ(Call("GetSubjectItem", "{}"), Content("字段 二"));
  EXPECT_EQ(Cn(KeptSelectionsForTesting().sign), "字段 二");
  EXPECT_EQ(dialog_->Calls().size(), 2u);
}

TEST_F(P11Fields, ErrorReplies) {
  MakeFieldsKey();
  Load();
  const std::string noOid = PlainErrorReply("缺少oid参数");
  const std::string noCert = PlainErrorReply("找不到证书");
  auto parserError = [](const std::string& b64) {
    return PlainErrorReply(middleware::ParseCertificateB64(b64).error().message);
  };
  struct Case {
    const char* method;
    std::string param;
    std::string want;
  } cases[] = {
      {"GetSubjectItem", "", kParamErrorReply},
      {"GetIssuerItem", R"({"index":"0"})", kParamErrorReply},
      {"GetSubjectItemFromCertB64", R"({"index":0})", kParamErrorReply},
      {"GetIssuerItemFromCertB64", R"({"certb64":""})", kParamErrorReply},
      {"GetSubjectItemFromCertB64", R"({"certb64":"@@@@"})", parserError("@@@@")},
      {"GetIssuerItemFromCertB64", R"({"certb64":"MAMCAQE="})", parserError("MAMCAQE=")},
      {"KLCertGetSubjectItem", R"({"index":0})", kParamErrorReply},
      {"KLCertGetIssuerItem", R"({"certSN":"ABC12"})", noCert},
      {"KLCertGetSubjectItem", R"({"certSN":"0abc12"})", noCert},
      {"GetCertExtensionByOid", "", kParamErrorReply},
      {"GetCertExtensionByOid", "{}", noOid},
      {"GetCertExtensionByOidB64", R"({"oid":""})", noOid},
      {"GetCertExtensionByOidFromCertB64", R"({"oid":"1.2.3.4.1"})", kParamErrorReply},
      {"GetCertExtensionByOidB64FromCertB64", R"({"certb64":"MAMCAQE="})", kParamErrorReply},
      {"GetCertExtensionByOidFromCertB64", R"({"oid":"1.2.3.4.1","certb64":"@@@@"})",
       parserError("@@@@")},
      {"KLCertGetCertExtensionByOid", R"({"oid":"1.2.3.4.1"})", noOid},
      {"KLCertGetCertExtensionByOidB64", R"({"certSN":"abc12"})", noOid},
      {"KLCertGetCertExtensionByOid", R"({"certSN":"ABC12","oid":"1.2.3.4.1"})", noCert},
      {"KLCertGetCertExtensionByOidB64", R"({"certSN":"abc12","oid":1})", kParamErrorReply},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.method, c.param), c.want) << c.method << " " << c.param;
  }
}

// Without a certificate the choice fails, after the parameter checks.
TEST_F(P11Fields, NoCertificateToChoose) {
  Load();
  const std::string noCert = PlainErrorReply("没有找到证书");
  EXPECT_EQ(Call("GetSubjectItem", "{}"), noCert);
  EXPECT_EQ(Call("GetIssuerItem", R"({"index":5})"), noCert);
  EXPECT_EQ(Call("GetCertExtensionByOid", R"({"oid":"1.2"})"), noCert);
  EXPECT_EQ(Call("GetCertExtensionByOidB64", "{}"), PlainErrorReply("缺少oid参数"));
}

}  // namespace
}  // namespace mw::ws::handler::p11::testing::fields
