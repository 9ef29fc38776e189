// The certificate methods over a real websocket connection, on soft keys: the certificate
// item in its key order and forms, the filters of SelectCert with the chooser asked only when
// there is a choice, and serial-number conversion.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/ws/handler/mwapi/cert_item.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "testing/scripteddialog/scripted_dialog.h"
#include "testing/support/shell.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using mw::testing::wsclient::MwPage;
using mw::ws::handler::mwapi::testing::MwTestService;
using Ordered = nlohmann::ordered_json;

constexpr char kNoCert[] = R"({"ret":-535822332,"msg":"找不到对应的证书"})";

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
Bytes Unb64(const std::string& s) {
  auto d = common::Base64Decode(s);
  EXPECT_TRUE(d) << s;
  return d ? Bytes(d->begin(), d->end()) : Bytes{};
}

// The reply text as JSON with its keys in the order they were written.
Ordered Json(const Result<std::string>& reply) {
  EXPECT_TRUE(reply) << reply.error().message;
  if (!reply) return {};
  auto v = Ordered::parse(*reply, nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << *reply;
  return v;
}

std::vector<std::string> Keys(const Ordered& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// A certificate from the test CA that is on no key.
softskf::certgen::Cert Issue(softskf::certgen::KeyType type, softskf::certgen::CertSpec spec,
                             softskf::certgen::Key* keyOut = nullptr) {
  auto key = softskf::certgen::GenerateKey(type, 1024);
  EXPECT_TRUE(key) << key.error();
  spec.publicPem = key->publicPem;
  if (spec.subject.empty()) spec.subject = {{"CN", "outside"}};
  auto cert = softskf::certgen::Issue(TestCa(type), spec);
  EXPECT_TRUE(cert) << cert.error();
  if (keyOut) *keyOut = *key;
  return *cert;
}

std::string CertInfoParam(const Bytes& der, const std::string& more = "") {
  return R"({"cert":")" + B64(der) + "\"" + more + "}";
}

// The SKF record of an SM2 key given as 04 ‖ X ‖ Y: 256 little-endian, then X and Y each
// right-aligned in 64 bytes.
Bytes SkfRecordOf(const Bytes& gm) {
  Bytes skf(4 + 64 + 64, 0);
  skf[1] = 1;
  std::copy(gm.begin() + 1, gm.begin() + 33, skf.begin() + 4 + 32);
  std::copy(gm.begin() + 33, gm.begin() + 65, skf.begin() + 4 + 64 + 32);
  return skf;
}

class MwCerts : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  }
  static ContainerSpec WithSerial(ContainerSpec c, const std::string& hex) {
    c.serialHex = hex;
    return c;
  }
};

TEST_F(MwCerts, GetCertsKindsAndTheItemOfACertificateOnAKey) {
  Load();
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  EXPECT_EQ(*page->Call("GetCerts", ""), R"({"ret":0,"certs":[]})");

  MakeKey("na", "k1",
          {WithSerial(Sm2("C1"), "0A"), ContainerSpec("C2", softskf::certgen::KeyType::RSA)});
  ReloadDevices(false);
  for (const char* bad :
       {R"({"certType":"Sign"})", R"({"certType":"sign,crypt"})", R"({"certType":1})", "[]", "{"}) {
    EXPECT_EQ(*page->Call("GetCerts", bad), kParamError) << bad;
  }
  auto sign = Json(page->Call("GetCerts", ""));
  ASSERT_EQ(sign["certs"].size(), 2u) << sign;
  EXPECT_EQ(Json(page->Call("GetCerts", R"({"certType":"crypt"})"))["certs"].size(), 2u);
  auto all = Json(page->Call("GetCerts", R"({"certType":"all"})"));
  ASSERT_EQ(all["certs"].size(), 4u);

  const Ordered& item = sign["certs"][0];
  EXPECT_EQ(Keys(item),
            (std::vector<std::string>{"sn", "subject", "issuer", "subjectEx", "issuerEx",
                                      "notBefore", "notAfter", "alg", "certType",
                                      "containerCertType", "certId", "cert", "pubKey", "deviceId",
                                      "isAppLogined", "deviceName", "path", "app", "container"}));
  EXPECT_EQ(item["sn"], "10");
  EXPECT_EQ(item["subject"].dump(), R"({"cn":"k1/C1/sign"})");
  EXPECT_EQ(item["issuer"].dump(), R"({"cn":"Tree Test CA"})");
  EXPECT_EQ(item["subjectEx"].dump(), R"({"cn":["k1/C1/sign"]})");
  EXPECT_EQ(item["alg"], "sm2");
  EXPECT_EQ(item["certType"], "sign");
  EXPECT_EQ(item["containerCertType"], "sign");
  EXPECT_EQ(item["certId"], "");  // no policy configured
  EXPECT_EQ(Unb64(item["pubKey"]).size(), 132u);
  EXPECT_EQ(item["deviceId"], "KeyA-k1");
  EXPECT_EQ(item["isAppLogined"], false);
  EXPECT_EQ(item["deviceName"], "KeyA");
  EXPECT_EQ(item["path"], "/KeyA-k1/APP1/C1");
  EXPECT_EQ(item["app"], "APP1");
  EXPECT_EQ(item["container"], "C1");
  auto parsed = ParseCertificateB64(item["cert"].get<std::string>());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Parsed().serialDecimal, "10");
  EXPECT_EQ(sign["certs"][1]["alg"], "rsa");
  EXPECT_EQ(sign["certs"][1]["container"], "C2");
  // The encryption certificate of the first container, from its own slot.
  EXPECT_EQ(all["certs"][1]["subject"]["cn"], "k1/C1/enc");
  EXPECT_EQ(all["certs"][1]["containerCertType"], "crypt");
  EXPECT_EQ(all["certs"][1]["certType"], "crypt");

  ASSERT_EQ(Json(page->Call("Login",
                            std::string(R"({"password":")") + kUserPin + R"(","sn":"10"})"))["ret"],
            0);
  EXPECT_EQ(Json(page->Call("GetCerts", ""))["certs"][0]["isAppLogined"], true);

  // certId under the issuer's policy, else the default one, else empty.
  struct {
    CertIdPolicies policies;
    std::string certId;
  } ids[] = {{{{"Tree Test CA", "subject:CN"}, {"*", "sn16"}}, "k1/C1/sign"},
             {{{"Other CA", "subject:CN"}, {"*", "sn16"}}, "A"},
             {{{"Other CA", "sn"}}, ""},
             {{{"Tree Test CA", "ext:wsid"}}, ""}};
  for (const auto& c : ids) {
    // A service's policies are set before it serves.
    MwTestService withPolicies;
    withPolicies.Mw().certIdPolicies = c.policies;
    auto other = withPolicies.Connect();
    ASSERT_TRUE(other);
    EXPECT_EQ(Json(other->Call("GetCerts", "null"))["certs"][0]["certId"], c.certId) << c.certId;
  }
}

TEST_F(MwCerts, PublicKeyFormsOfSm2AndRsa) {
  Load();
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  auto pubKey = [&](const softskf::certgen::Cert& cert, const std::string& format) {
    auto r = Json(
        page->Call("GetCertInfo", CertInfoParam(cert.der, R"(,"pubKeyFormat":")" + format + "\"")));
    EXPECT_EQ(r["ret"], 0) << r;
    return r["cert"]["pubKey"].get<std::string>();
  };

  softskf::certgen::Key sm2Key;
  auto sm2 = Issue(softskf::certgen::KeyType::SM2, {}, &sm2Key);
  Bytes gm = Unb64(pubKey(sm2, "gm"));
  ASSERT_EQ(gm.size(), 65u);
  EXPECT_EQ(*softskf::certgen::Sm2PublicPemFromPoint(gm), sm2Key.publicPem);
  const Bytes skf = SkfRecordOf(gm);
  EXPECT_EQ(Unb64(pubKey(sm2, "skf")), skf);
  EXPECT_EQ(Unb64(pubKey(sm2, "")), skf);
  for (const char* other : {"der", "SKF", "asn1"}) EXPECT_EQ(pubKey(sm2, other), "") << other;

  softskf::certgen::Key rsaKey;
  auto rsa = Issue(softskf::certgen::KeyType::RSA, {}, &rsaKey);
  std::string spki;
  for (std::string line; const auto& ch : rsaKey.publicPem) {
    if (ch != '\n') {
      line.push_back(ch);
      continue;
    }
    if (line.rfind("-----", 0) != 0) spki += line;
    line.clear();
  }
  EXPECT_EQ(pubKey(rsa, ""), spki);
  EXPECT_EQ(pubKey(rsa, "der"), spki);
  Bytes rec = Unb64(pubKey(rsa, "skf"));
  ASSERT_EQ(rec.size(), 4u + 4u + 128u + 4u);
  EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 8), (Bytes{0, 0, 1, 0, 0, 4, 0, 0}));  // 1024 bits
  Bytes modulus(rec.begin() + 8, rec.end() - 4), exponent(rec.end() - 4, rec.end());
  EXPECT_EQ(exponent, (Bytes{0, 1, 0, 1}));
  EXPECT_EQ(*softskf::certgen::RsaPublicPemFromParts(modulus, exponent), rsaKey.publicPem);
  EXPECT_EQ(pubKey(rsa, "gm"), "");

  // GetCerts drops the form that does not apply rather than failing.
  MakeKey("na", "k1", {Sm2("C1")});
  ReloadDevices(false);
  auto certs = Json(page->Call("GetCerts", R"({"pubKeyFormat":"der"})"));
  EXPECT_EQ(certs["ret"], 0);
  EXPECT_EQ(certs["certs"][0]["pubKey"], "");
}

using mw::testing::support::Shell;

// The SM2 key of a certificate is the SM2 key whether its algorithm is written as id-ecPublicKey
// (as the OpenSSL command line writes it) or as the SM2 identifier, with the curve named or not.
TEST_F(MwCerts, Sm2KeyUnderEitherAlgorithmIdentifier) {
  const softskf::certgen::Ca& ca = TestCa(softskf::certgen::KeyType::SM2);
  const std::string dir = Root() + "/sm2-forms";
  const std::string id = " -sigopt distid:1234567812345678 ";
  const std::string vfy = " -vfyopt distid:1234567812345678 ";
  WriteText(dir + "/ca.key", ca.key.privatePem);
  WriteText(dir + "/ca.pem", ca.cert.Pem());
  auto made = Shell("cd " + dir + " && openssl genpkey -algorithm SM2 -out cli.key" +
                    " && openssl req -new -key cli.key -subj /CN=cli -sm3" + id + "-out cli.csr" +
                    " && openssl x509 -req -in cli.csr -CA ca.pem -CAkey ca.key -set_serial 12" +
                    " -days 30 -sm3" + id + vfy + "-out cli.pem");
  ASSERT_EQ(made.first, 0) << made.second;

  struct Form {
    std::string name;
    softskf::certgen::Cert cert;
    softskf::certgen::Key key;
    bool ecPublicKey;  // which identifier the certificate holds
    bool opensslReads;
  };
  std::vector<Form> forms;
  {
    std::ifstream pem(dir + "/cli.pem"), key(dir + "/cli.key");
    std::stringstream p, k;
    p << pem.rdbuf();
    k << key.rdbuf();
    forms.push_back({"cli",
                     {*softskf::certgen::CertDerFromPem(p.str())},
                     *softskf::certgen::LoadKey(k.str()),
                     true,
                     true});
  }
  for (auto alg : {softskf::certgen::Sm2KeyAlg::Sm2, softskf::certgen::Sm2KeyAlg::Sm2NoCurve}) {
    softskf::certgen::CertSpec spec;
    spec.keyUsage = softskf::certgen::kDigitalSignature;
    spec.sm2KeyAlg = alg;
    Form f{alg == softskf::certgen::Sm2KeyAlg::Sm2 ? "sm2" : "sm2-no-curve",
           {},
           {},
           false,
           alg == softskf::certgen::Sm2KeyAlg::Sm2};
    f.cert = Issue(softskf::certgen::KeyType::SM2, spec, &f.key);
    forms.push_back(std::move(f));
  }

  Load();
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const Bytes idEcPublicKey = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  auto call = [&](const char* method, const Ordered& param) {
    return Json(page->Call(method, param.dump()));
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    const Bytes& der = f.cert.der;
    EXPECT_EQ(std::search(der.begin(), der.end(), idEcPublicKey.begin(), idEcPublicKey.end()) !=
                  der.end(),
              f.ecPublicKey);
    if (f.opensslReads) {
      WriteText(dir + "/leaf.pem", f.cert.Pem());
      auto v = Shell("openssl verify" + vfy + "-CAfile " + dir + "/ca.pem " + dir + "/leaf.pem");
      EXPECT_EQ(v.first, 0) << v.second;
    }

    auto info = [&](const std::string& format) {
      return Json(page->Call("GetCertInfo",
                             CertInfoParam(der, R"(,"pubKeyFormat":")" + format + "\"")))["cert"];
    };
    EXPECT_EQ(info("")["alg"], "sm2");
    Bytes gm = Unb64(info("gm")["pubKey"]);
    ASSERT_EQ(gm.size(), 65u);
    EXPECT_EQ(*softskf::certgen::Sm2PublicPemFromPoint(gm), f.key.publicPem);
    EXPECT_EQ(Unb64(info("")["pubKey"]), SkfRecordOf(gm));

    // A signature of the key verifies with the certificate, over its own data only.
    const std::string data = "签名数据";
    Ordered verify = {
        {"cert", B64(der)},
        {"data", data},
        {"signature", B64(*softskf::certgen::SignData(f.key, Bytes(data.begin(), data.end())))}};
    EXPECT_EQ(call("VerifySign", verify)["ret"], 0);
    verify["data"] = "其他数据";
    EXPECT_NE(call("VerifySign", verify)["ret"], 0);
  }

  // On a key: listed as SM2, and its signatures and signed messages verify.
  ContainerSpec onKey = Sm2("C1");
  onKey.sm2KeyAlg = softskf::certgen::Sm2KeyAlg::Sm2;
  MakeKey("na", "k1", {onKey});
  ReloadDevices(false);
  const Ordered item = Json(page->Call("GetCerts", ""))["certs"][0];
  EXPECT_EQ(item["alg"], "sm2");
  EXPECT_EQ(Unb64(item["pubKey"]).size(), 132u);
  const Ordered who = {{"sn", item["sn"]}, {"password", kUserPin}, {"data", "甲"}};
  const Ordered signed_ = call("Sign", who);
  ASSERT_EQ(signed_["ret"], 0) << signed_;
  EXPECT_EQ(signed_["result"]["alg"], "SM3_SM2");
  EXPECT_EQ(call("VerifySign", {{"cert", item["cert"]},
                                {"data", "甲"},
                                {"signature", signed_["result"]["signature"]}})["ret"],
            0);
  const Ordered message = call("SignMessage", who);
  ASSERT_EQ(message["ret"], 0) << message;
  EXPECT_EQ(call("VerifyMessage", {{"message", message["message"]}}),
            Ordered({{"ret", 0}, {"data", "甲"}}));
}

TEST_F(MwCerts, NamesOidListsExtensionsAndKeyUsage) {
  Load();
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  softskf::certgen::CertSpec spec;
  // No common name; two units; e-mail, given name and alias.
  spec.subject = {{"C", "CN"},          {"O", "Org"},     {"OU", "a"},
                  {"OU", "b"},          {"GN", "Given"},  {"emailAddress", "x@y.cn"},
                  {"2.5.4.1", "Alias"}, {"2.5.4.5", "S1"}};
  spec.extensions = {{"1.2.156.112586.1.4", false, {'w', 's'}}, {"1.2.3.9", false, {0xFF, 'a'}}};
  auto cert = Issue(softskf::certgen::KeyType::SM2, spec);
  auto text = page->Call(
      "GetCertInfo",
      CertInfoParam(cert.der, R"(,"subjectOids":["*","2.5.4.11","1.2.3.4"],)"
                              R"("extOids":["1.2.156.112586.1.4","1.2.3.9","1.2.3.5"])"));
  // Value bytes that are not UTF-8 become U+FFFD.
  EXPECT_NE(text->find(R"({"oid":"1.2.3.9","value":"\ufffda"})"), std::string::npos) << *text;
  auto r = Json(text);
  ASSERT_EQ(r["ret"], 0) << r;
  const Ordered& item = r["cert"];
  EXPECT_EQ(item["subject"].dump(),
            R"({"g":"Given","o":"Org","ou":"a","c":"CN","e":"x@y.cn","alias":"Alias"})");
  EXPECT_EQ(item["subjectEx"].dump(),
            R"({"cn":[""],"g":["Given"],"o":["Org"],"ou":["a","b"],"c":["CN"],)"
            R"("e":["x@y.cn"],"alias":["Alias"]})");
  EXPECT_EQ(item["subjectOids"].dump(),
            R"([{"oid":"C","values":["CN"]},{"oid":"O","values":["Org"]},)"
            R"({"oid":"OU","values":["a"]},{"oid":"OU","values":["b"]},)"
            R"({"oid":"G","values":["Given"]},)"
            R"({"oid":"1.2.840.113549.1.9.1","values":["x@y.cn"]},)"
            R"({"oid":"2.5.4.1","values":["Alias"]},{"oid":"SN","values":["S1"]},)"
            R"({"oid":"2.5.4.11","values":["a","b"]},{"oid":"1.2.3.4","values":null}])");
  EXPECT_EQ(item["extOids"][0].dump(), R"({"oid":"1.2.156.112586.1.4","value":"ws"})");
  EXPECT_EQ(item["extOids"][2].dump(), R"({"oid":"1.2.3.5","value":""})");
  // Not on a key: the device keys are empty.
  for (const char* key :
       {"containerCertType", "deviceId", "deviceName", "path", "app", "container"}) {
    EXPECT_EQ(item[key], "") << key;
  }
  EXPECT_EQ(item["isAppLogined"], false);

  // Without the lists the item has no such keys.
  EXPECT_EQ(Json(page->Call("GetCertInfo", CertInfoParam(cert.der)))["cert"].size(), 19u);

  // certType from the key-usage bits.
  struct {
    std::optional<uint32_t> usage;
    const char* certType;
  } usages[] = {
      {softskf::certgen::kDigitalSignature, "sign"},
      {softskf::certgen::kContentCommitment, "sign"},
      {softskf::certgen::kDigitalSignature | softskf::certgen::kKeyEncipherment, "sign,crypt"},
      {softskf::certgen::kContentCommitment | softskf::certgen::kKeyAgreement, "sign,crypt"},
      {softskf::certgen::kDataEncipherment, "crypt"},
      {softskf::certgen::kKeyCertSign, "crypt"},
      {std::nullopt, "crypt"},
  };
  for (const auto& u : usages) {
    softskf::certgen::CertSpec s;
    s.keyUsage = u.usage;
    auto c = Issue(softskf::certgen::KeyType::SM2, s);
    EXPECT_EQ(Json(page->Call("GetCertInfo", CertInfoParam(c.der)))["cert"]["certType"],
              u.certType);
  }
}

TEST_F(MwCerts, GetCertInfoBySerialAndItsRefusals) {
  MakeKey("na", "k1", {WithSerial(Sm2("C1"), "FF")});
  Load();
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  // Any kind; the decimal serial finds it, the hexadecimal one does not; no chooser.
  auto enc = Json(page->Call("GetCertInfo", R"({"SN":"255","cert":"ignored"})"));
  ASSERT_EQ(enc["ret"], 0) << enc;
  EXPECT_EQ(enc["cert"]["deviceId"], "KeyA-k1");
  EXPECT_EQ(enc["cert"]["path"], "/KeyA-k1/APP1/C1");
  EXPECT_EQ(*page->Call("GetCertInfo", R"({"sn":"FF"})"), kNoCert);
  for (const char* p : {"", "{}", "null", R"({"sn":255})", R"({"cert":""})"}) {
    EXPECT_EQ(*page->Call("GetCertInfo", p), kParamError) << p;
  }
  EXPECT_EQ(*page->Call("GetCertInfo", R"({"cert":"MII!"})"),
            R"({"ret":-1,"msg":"illegal base64 data at input byte 3"})");
  auto junk = Json(page->Call("GetCertInfo", R"({"cert":"MAMCAQE="})"));
  EXPECT_EQ(junk["ret"], -1);
  EXPECT_EQ(junk["msg"].get<std::string>().rfind("x509: ", 0), 0u) << junk;
}

// The certificate with its validity replaced: the first two UTCTime values of the DER.
Bytes WithValidity(Bytes der, const std::string& from, const std::string& until) {
  int replaced = 0;
  for (size_t i = 0; i + 15 <= der.size() && replaced < 2; ++i) {
    if (der[i] != 0x17 || der[i + 1] != 13) continue;
    const std::string& t = replaced++ == 0 ? from : until;
    std::copy(t.begin(), t.end(), der.begin() + static_cast<std::ptrdiff_t>(i + 2));
    i += 14;
  }
  EXPECT_EQ(replaced, 2);
  return der;
}

TEST_F(MwCerts, ValidityInTheLocalTimeZone) {
  Bytes der =
      WithValidity(Issue(softskf::certgen::KeyType::SM2, {}).der, "200101000000Z", "491231200000Z");
  struct {
    const char* tz;
    const char* notBefore;
    const char* notAfter;
  } zones[] = {{"CST-8", "2020-01-01 08:00:00", "2050-01-01 04:00:00"},
               {"EST5", "2019-12-31 19:00:00", "2049-12-31 15:00:00"},
               {"UTC0", "2020-01-01 00:00:00", "2049-12-31 20:00:00"}};
  for (const auto& z : zones) {
    mw::testing::support::ScopedTz zone(z.tz);  // before the service's threads start
    MwTestService svc;
    auto page = svc.Connect();
    ASSERT_TRUE(page);
    auto r = Json(page->Call("GetCertInfo", CertInfoParam(der)));
    EXPECT_EQ(r["cert"]["notBefore"], z.notBefore) << z.tz;
    EXPECT_EQ(r["cert"]["notAfter"], z.notAfter) << z.tz;
  }
}

class MwSelectCert : public MwCerts {
 protected:
  void SetUp() override {
    MwCerts::SetUp();
    AddSoftDriver("nb", "KeyB", "soft-b", "libsoftskf.so", true);
    MakeKey("na", "k1", {WithSerial(Sm2("C1"), "0B"), WithSerial(Sm2("C2"), "0C")});
    MakeKey("nb", "k2", {WithSerial(Sm2("C1"), "0D")});
    Load();
    ui::InstallUi();
  }
};

TEST_F(MwSelectCert, FiltersAndTheChooserOnlyWhenThereIsAChoice) {
  mw::testing::scripteddialog::ScopedDialog dialog;
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  // The two drivers load in parallel, so the keys' order is the service's to tell.
  std::vector<std::string> allSign;
  const auto listed = Json(page->Call("GetCerts", ""));
  for (const auto& c : listed["certs"]) {
    allSign.push_back(c["subject"]["cn"]);
  }
  ASSERT_EQ(allSign.size(), 3u);
  const std::string second = allSign[1];  // what the chooser answers
  struct Case {
    std::string param;
    std::vector<std::string> offered;  // the chooser's list; empty: not asked
    std::string chosen;                // the answer's common name, or the whole error reply
  } cases[] = {
      {"", allSign, second},
      {R"({"filter":{}})", allSign, second},
      {R"({"filter":{"issuer":null}})", allSign, second},
      {R"({"filter":{"issuer":[]}})", {}, kNoCert},
      {R"({"filter":{"issuer":["Other CA"]}})", {}, kNoCert},
      {R"({"filter":{"deviceName":["KeyB"]}})", {}, "k2/C1/sign"},
      // Issuer matches first, then device names, then serials; never one serial twice.
      {R"({"filter":{"sn":["11"],"deviceName":["KeyB"]}})",
       {"k2/C1/sign", "k1/C1/sign"},
       "k1/C1/sign"},
      {R"({"filter":{"issuer":["Tree Test CA"],"sn":["11","13"]}})", allSign, second},
      {R"({"filter":{"sn":["0B"]}})", {}, kNoCert},
      {R"({"excludeFilter":{"deviceName":["KeyA"]}})", {}, "k2/C1/sign"},
      {R"({"filter":{"deviceName":["KeyA"]},"excludeFilter":{"sn":["11"]}})", {}, "k1/C2/sign"},
      {R"({"excludeFilter":{"issuer":["Tree Test CA"]}})", {}, kNoCert},
      {R"({"excludeFilter":{"sn":[]}})", allSign, second},
      {R"({"certType":"crypt","filter":{"deviceName":["KeyB"]}})", {}, "k2/C1/enc"},
      {R"({"certType":"all","filter":{"sn":["13"]}})", {}, "k2/C1/sign"},
      {R"({"certType":"Crypt"})", {}, kParamError},
      {R"({"filter":{"sn":"11"}})", {}, kParamError},
  };
  for (const auto& c : cases) {
    if (!c.offered.empty()) dialog->Answer("SelectCert", 1);
    size_t before = dialog->Calls().size();
    auto reply = page->Call("SelectCert", c.param);
    ASSERT_TRUE(reply) << c.param;
    if (c.chosen.front() == '{') {
      EXPECT_EQ(*reply, c.chosen) << c.param;
    } else {
      auto r = Json(reply);
      EXPECT_EQ(r["cert"]["subject"]["cn"], c.chosen) << c.param << " " << *reply;
    }
    auto calls = dialog->Calls();
    ASSERT_EQ(calls.size(), before + (c.offered.empty() ? 0 : 1)) << c.param;
    if (!c.offered.empty()) {
      EXPECT_EQ(calls.back().Names, c.offered) << c.param;
    }
  }
  EXPECT_EQ(dialog->Pending(), 0u);

  // The answer has no OID lists and the key in its default form; a cancel is its text.
  dialog->Answer("SelectCert", 0);
  auto r = Json(page->Call("SelectCert", R"({"certType":"sign"})"));
  EXPECT_EQ(r["cert"].size(), 19u);
  EXPECT_EQ(Unb64(r["cert"]["pubKey"]).size(), 132u);
  dialog->Answer("SelectCert", -1);
  EXPECT_EQ(*page->Call("SelectCert", ""), R"({"ret":-1,"msg":"用户取消操作"})");
}

TEST(ConvertSn, BasesSignsAndRefusals) {
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  struct {
    const char* param;
    const char* reply;
  } cases[] = {
      {R"({"sn":"255"})", R"({"ret":0,"sn":"FF"})"},
      {R"({"sn":"ff","from":16,"to":10})", R"({"ret":0,"sn":"255"})"},
      {R"({"sn":"255","from":0,"to":0})", R"({"ret":0,"sn":"FF"})"},
      {R"({"sn":"255","to":10})", R"({"ret":0,"sn":"255"})"},
      {R"({"sn":"00fF","from":16,"to":16})", R"({"ret":0,"sn":"FF"})"},
      {R"({"sn":"-255"})", R"({"ret":0,"sn":"-FF"})"},
      {R"({"sn":"+16"})", R"({"ret":0,"sn":"10"})"},
      {R"({"sn":"-0"})", R"({"ret":0,"sn":"0"})"},
      {R"({"sn":"4294967296"})", R"({"ret":0,"sn":"100000000"})"},
      {R"({"sn":"1000000000","from":16,"to":10})", R"({"ret":0,"sn":"68719476736"})"},
      {R"({"sn":"255","from":8})", R"({"ret":-1,"msg":"不支持的from进制"})"},
      {R"({"sn":"255","from":8,"to":2})", R"({"ret":-1,"msg":"不支持的from进制"})"},
      {R"({"sn":"255","to":2})", R"({"ret":-1,"msg":"不支持的to进制"})"},
      {R"({"sn":"0x10","from":16})", R"({"ret":-1,"msg":"解析SN错误"})"},
      {R"({"sn":"ff"})", R"({"ret":-1,"msg":"解析SN错误"})"},
      {R"({"sn":"-"})", R"({"ret":-1,"msg":"解析SN错误"})"},
      {R"({"sn":"1 2"})", R"({"ret":-1,"msg":"解析SN错误"})"},
      {R"({"sn":""})", kParamError.c_str()},
      {R"({"sn":255})", kParamError.c_str()},
      {"", kParamError.c_str()},
  };
  for (const auto& c : cases) EXPECT_EQ(*page->Call("ConvertSn", c.param), c.reply) << c.param;
}

TEST(ConvertSn, TextsOverFourThousandCharactersAreRefusedUnread) {
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string f4095(4095, 'F');
  struct {
    std::string sn;
    std::string reply;
  } cases[] = {
      {f4095 + "F", R"({"ret":0,"sn":")" + f4095 + "F\"}"},
      {"+" + f4095, R"({"ret":0,"sn":")" + f4095 + "\"}"},  // the sign counts
      {f4095 + "FF", R"({"ret":-1,"msg":"解析SN错误"})"},
      {"-" + f4095 + "F", R"({"ret":-1,"msg":"解析SN错误"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*page->Call("ConvertSn", R"({"from":16,"to":16,"sn":")" + c.sn + "\"}"), c.reply)
        << c.sn.size();
  }
}

TEST(ConvertSn, SerialsOfTwentyBytesBothWays) {
  // OpenSSL's own decimal and hexadecimal texts of a long serial.
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
  ASSERT_TRUE(key);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "long serial"}};
  spec.publicPem = key->publicPem;
  spec.serialHex = "7FEDCBA9876543210FEDCBA9876543210FEDCBA9";
  auto ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "CA"}});
  ASSERT_TRUE(ca);
  auto cert = ParseCertificate(softskf::certgen::Issue(*ca, spec)->der);
  ASSERT_TRUE(cert);
  const std::string dec = cert->Parsed().serialDecimal, hex = cert->Parsed().serialHex;
  ASSERT_GT(dec.size(), 45u);
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  EXPECT_EQ(*page->Call("ConvertSn", R"({"sn":")" + dec + "\"}"),
            R"({"ret":0,"sn":")" + hex + "\"}");
  EXPECT_EQ(*page->Call("ConvertSn", R"({"sn":")" + hex + R"(","from":16,"to":10})"),
            R"({"ret":0,"sn":")" + dec + "\"}");
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
