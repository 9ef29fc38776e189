// The certificate checks over a real websocket connection: what the chosen verification
// context receives, the context texts, and the time read in the local zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/ws/context/fake/fake_contexts_test_support.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/context/verify/local_verify_context.h"
#include "mwservice/ws/handler/mwapi/cert_verify.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "platform/clock.h"
#include "softskf/certgen/certgen.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::mwapi {
namespace {

using context::fake::FakeVerifyContext;
using context::manager::ContextManager;
using mw::ws::handler::mwapi::testing::MwTestService;

std::string Text(const softskf::certgen::Bytes& b) { return {b.begin(), b.end()}; }

// A leaf certificate of a test CA, with its private key.
struct TestCert {
  softskf::certgen::Key key;
  std::string b64;
};

TestCert Issue(softskf::certgen::KeyType type) {
  auto ca = softskf::certgen::MakeCa(type, {{"CN", "Verify Test CA"}});
  EXPECT_TRUE(ca) << ca.error();
  auto key = softskf::certgen::GenerateKey(type, 1024);
  EXPECT_TRUE(key) << key.error();
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "verify leaf"}};
  spec.publicPem = key->publicPem;
  spec.keyUsage = softskf::certgen::kDigitalSignature;
  auto cert = softskf::certgen::Issue(*ca, spec);
  EXPECT_TRUE(cert) << cert.error();
  return {*key, common::Base64Encode(Text(cert->der))};
}

const TestCert& Sm2Cert() {
  static const TestCert c = Issue(softskf::certgen::KeyType::SM2);
  return c;
}
const TestCert& RsaCert() {
  static const TestCert c = Issue(softskf::certgen::KeyType::RSA);
  return c;
}

using mw::testing::support::ScopedTz;

// Two fake verification contexts, "svs" the default and "cloud".
class MwCertVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = ContextManager::NewEmptyContextManager();
    manager_->SetVerify("svs", svs_);
    manager_->SetVerify("cloud", cloud_);
    manager_->SetDefaultVerify("svs");
    env_->mw->contexts = manager_;
  }
  void TearDown() override { platform::SetNowForTesting({}); }
  // The one call each fake received since the last look, and none elsewhere.
  context::fake::ContextCall OnlyCall(const std::shared_ptr<FakeVerifyContext>& fake) {
    auto calls = fake->Calls();
    EXPECT_EQ(calls.size(), seen_[fake.get()] + 1);
    seen_[fake.get()] = calls.size();
    return calls.empty() ? context::fake::ContextCall{} : calls.back();
  }
  size_t CallCount() { return svs_->Calls().size() + cloud_->Calls().size(); }

  std::shared_ptr<ContextManager> manager_;
  // The calls' environment, with the manager.
  std::shared_ptr<Environment> env_ = NewEnvironment();
  std::shared_ptr<FakeVerifyContext> svs_ = std::make_shared<FakeVerifyContext>("svs");
  std::shared_ptr<FakeVerifyContext> cloud_ = std::make_shared<FakeVerifyContext>("cloud");
  std::map<FakeVerifyContext*, size_t> seen_;
};

TEST_F(MwCertVerify, VerifyCertHandsTheTextAndTypeToTheChosenContext) {
  MwTestService svc(service::ServiceId::Mw, env_);
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string& cert = Sm2Cert().b64;
  struct Case {
    json::Value param;
    FakeVerifyContext* to;
    int verifyType;
  };
  const Case cases[] = {
      {{{"cert", cert}}, svs_.get(), 1},
      {{{"cert", cert}, {"verifyType", 0}}, svs_.get(), 1},
      {{{"CERT", cert}, {"verifyType", 3}, {"context", "cloud"}}, cloud_.get(), 3},
      {{{"cert", cert}, {"verifyType", -2}, {"context", "svs"}}, svs_.get(), -2},
      // The context decides what a certificate is: the text goes on unparsed.
      {{{"cert", "not a certificate"}, {"verifyType", 2}}, svs_.get(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param.dump());
    EXPECT_EQ(*page->Call("VerifyCert", c.param.dump()), R"({"ret":0})");
    auto call = OnlyCall(c.to == svs_.get() ? svs_ : cloud_);
    EXPECT_EQ(call.op, "VerifyCert");
    EXPECT_EQ(call.cert, c.param.value("cert", c.param.value("CERT", "")));
    EXPECT_EQ(call.verifyType, c.verifyType);
  }

  // The context's own error goes out unchanged: a program error with its code.
  cloud_->SetResult(Fail(Error::Program(0xE00B1028, "签名无效")));
  svs_->SetResult(Fail("证书已吊销"));
  EXPECT_EQ(*page->Call("VerifyCert", json::Value{{"cert", cert}, {"context", "cloud"}}.dump()),
            R"({"ret":-536145880,"msg":"签名无效"})");
  EXPECT_EQ(*page->Call("VerifyCert", json::Value{{"cert", cert}}.dump()),
            R"({"ret":-1,"msg":"证书已吊销"})");
  const auto before = CallCount();
  EXPECT_EQ(*page->Call("VerifyCert", json::Value{{"cert", cert}, {"context", "nope"}}.dump()),
            R"({"ret":-1,"msg":"找不到验证环境nope"})");
  for (const char* bad :
       {"", "null", "{}", R"({"cert":""})", R"({"cert":1})", R"({"cert":"x","verifyType":"1"})"}) {
    EXPECT_EQ(*page->Call("VerifyCert", bad), kParamError) << bad;
  }
  EXPECT_EQ(CallCount(), before);

  // No default configured, and no local stand-in for it.
  MwTestService bare;
  auto plain = bare.Connect();
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain->Call("VerifyCert", json::Value{{"cert", cert}}.dump()),
            R"({"ret":-1,"msg":"没有配置默认验证环境"})");
}

TEST_F(MwCertVerify, VerifyCertAtTimeReadsTheLocalZone) {
  ScopedTz tz("CST-8");  // UTC+8 all year
  MwTestService svc(service::ServiceId::Mw, env_);
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string& cert = RsaCert().b64;
  auto call = [&](const json::Value& p) { return *page->Call("VerifyCertAtTime", p.dump()); };

  EXPECT_EQ(call({{"cert", cert}, {"time", "2024-03-01 14:05:09"}}), R"({"ret":0})");
  auto got = OnlyCall(svs_);
  EXPECT_EQ(got.op, "VerifyCertAtTime");
  EXPECT_EQ(got.cert, cert);
  EXPECT_EQ(got.time, 1709273109);  // 2024-03-01 06:05:09 UTC

  // No time: now, from the clock.
  platform::SetNowForTesting(std::chrono::system_clock::from_time_t(1700000000));
  EXPECT_EQ(call({{"cert", cert}, {"context", "cloud"}}), R"({"ret":0})");
  EXPECT_EQ(OnlyCall(cloud_).time, 1700000000);

  // A day that does not exist fails in the parser, before any context is asked; so does a
  // time of another shape, even with no context configured at all.
  EXPECT_EQ(call({{"cert", cert}, {"time", "2024-02-30 14:05:09"}}),
            R"({"ret":-1,"msg":"parsing time \"2024-02-30 14:05:09\": day out of range"})");
  MwTestService bare;
  auto plain = bare.Connect();
  ASSERT_TRUE(plain);
  auto callBare = [&](const json::Value& p) { return *plain->Call("VerifyCertAtTime", p.dump()); };
  EXPECT_EQ(callBare({{"cert", cert}, {"time", "2024/03/01 14:05:09"}}),
            R"({"ret":-1,"msg":"parsing time \"2024/03/01 14:05:09\" as \"yyyy-MM-dd HH:mm:ss\": )"
            R"(cannot parse \"/03/01 14:05:09\" as \"-\""})");
  EXPECT_EQ(CallCount(), 2u);
  EXPECT_EQ(callBare({{"cert", cert}}), R"({"ret":-1,"msg":"没有配置默认验证环境"})");
  EXPECT_EQ(callBare({{"time", "2024-03-01 14:05:09"}}), kParamError);
}

// An environment that start-up has put no contexts into answers as an empty manager does.
TEST_F(MwCertVerify, AFreshEnvironmentAnswersAsAnEmptyManager) {
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string& cert = Sm2Cert().b64;
  for (const char* method : {"VerifyCert", "VerifyCertAtTime", "VerifyCertSign"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(*page->Call(method, json::Value{{"cert", cert}}.dump()),
              R"({"ret":-1,"msg":"没有配置默认验证环境"})");
    EXPECT_EQ(*page->Call(method, json::Value{{"cert", cert}, {"context", "svs"}}.dump()),
              R"({"ret":-1,"msg":"找不到验证环境svs"})");
  }
  EXPECT_EQ(CallCount(), 0u);
}

TEST_F(MwCertVerify, VerifyCertSignTakesTheAlgorithmFromTheKey) {
  MwTestService svc(service::ServiceId::Mw, env_);
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string& sm2 = Sm2Cert().b64;
  const std::string& rsa = RsaCert().b64;
  struct Case {
    json::Value param;
    std::string data;  // the bytes the context receives
    int alg;
    int verifyType;
  };
  const Case cases[] = {
      {{{"cert", sm2}, {"data", "原文"}, {"signature", "c2ln"}}, "原文", 1, 1},
      {{{"cert", rsa},
        {"data", "AAEC/w=="},
        {"dataFormat", "base64"},
        {"signature", "c2ln"},
        {"verifyType", 2}},
       std::string("\x00\x01\x02\xff", 4),
       3,
       2},
      {{{"cert", rsa}, {"data", "中文"}, {"charset", "GBK"}, {"signature", "c2ln"}},
       "\xd6\xd0\xce\xc4",
       3,
       1},
      {{{"cert", sm2}}, "", 1, 1},  // no data: no bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param.dump());
    EXPECT_EQ(*page->Call("VerifyCertSign", c.param.dump()), R"({"ret":0})");
    auto got = OnlyCall(svs_);
    EXPECT_EQ(got.op, "VerifyCertSign");
    EXPECT_EQ(Text(got.data), c.data);
    EXPECT_EQ(got.cert, c.param["cert"]);
    EXPECT_EQ(got.signature, c.param.value("signature", ""));
    EXPECT_EQ(got.alg, c.alg);
    EXPECT_EQ(got.verifyType, c.verifyType);
  }

  // The context is chosen before the certificate is read; the data before either.
  auto call = [&](const json::Value& p) { return *page->Call("VerifyCertSign", p.dump()); };
  EXPECT_EQ(call({{"cert", "AAAA"}, {"context", "nope"}}),
            R"({"ret":-1,"msg":"找不到验证环境nope"})");
  auto bad = call({{"cert", "AAAA"}});
  EXPECT_EQ(bad.rfind(R"({"ret":-)", 0), 0u) << bad;
  EXPECT_EQ(call({{"cert", sm2}, {"data", "%%"}, {"dataFormat", "base64"}, {"context", "nope"}}),
            R"({"ret":-1,"msg":"illegal base64 data at input byte 0"})");
  EXPECT_EQ(call({{"data", "abc"}}), kParamError);
  EXPECT_EQ(CallCount(), 4u);
}

TEST_F(MwCertVerify, RsaCertificatesVerifyAsSha256) {
  // The local context without chains checks the signature, then the validity period only.
  manager_->SetVerify("local", std::make_shared<context::verify::LocalVerifyContext>("local"));
  MwTestService svc(service::ServiceId::Mw, env_);
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string data = "signed data";
  softskf::certgen::Bytes bytes(data.begin(), data.end());
  auto sign = [&](const char* hash) {
    auto sig = softskf::certgen::SignData(RsaCert().key, bytes, hash);
    EXPECT_TRUE(sig) << sig.error();
    json::Value p{{"cert", RsaCert().b64},
                  {"data", data},
                  {"signature", common::Base64Encode(Text(*sig))},
                  {"context", "local"}};
    return *page->Call("VerifyCertSign", p.dump());
  };
  const std::string passedSignature = R"({"ret":0})";
  EXPECT_EQ(sign("SHA256"), passedSignature);
  const std::string sha1 = sign("SHA1");
  EXPECT_EQ(sha1.rfind(R"({"ret":-1,"msg":")", 0), 0u) << sha1;
  EXPECT_NE(sha1, passedSignature);
}

}  // namespace
}  // namespace mw::ws::handler::mwapi

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;

std::string Hex(std::string_view b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string FieldOf(const std::string& reply, const char* key) {
  auto v = json::Value::parse(reply, nullptr, false);
  return v.is_object() && v.contains(key) ? v[key].get<std::string>() : "";
}

// A soft key with an SM2 container "C1" and an RSA one "R1", each with an encryption
// certificate beside its signing certificate.
class MwCertCrypt : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  }
  void MakeKeys() {
    MakeKey("na", "k1", {Sm2("C1"), ContainerSpec("R1", softskf::certgen::KeyType::RSA)});
    Load();
  }
  static CertPtr CryptCert(const std::string& container) {
    for (const auto& c : GetCerts(CertKindCrypt)) {
      if (c->GetContainer()->ContainerName() == container) return c;
    }
    ADD_FAILURE() << "no encryption certificate in " << container;
    return nullptr;
  }
};

TEST_F(MwCertCrypt, RoundTripsInEveryForm) {
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  // Nothing inserted yet.
  EXPECT_EQ(*page->Call("CertDecrypt", R"({"encryptData":"AAAA"})"),
            R"({"ret":-535822332,"msg":"找不到对应的证书"})");
  MakeKeys();
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  struct Case {
    const char* container;
    const char* form;
    size_t plainSize;
    size_t cipherSize;  // 0: DER, its length varies
  };
  const Case cases[] = {
      {"C1", "", 256, 0},
      {"C1", "asn1", 256, 0},
      {"C1", "skf", 256, 64 + 64 + 32 + 4 + 256},
      {"C1", "gm", 256, 1 + 32 + 32 + 32 + 256},
      // RSA is PKCS#1 v1.5 whatever is asked.
      {"R1", "", 100, 128},
      {"R1", "skf", 100, 128},
  };
  bool loggedIn = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " " + c.form);
    auto cert = CryptCert(c.container);
    ASSERT_TRUE(cert);
    const std::string plain = all.substr(0, c.plainSize);
    json::Value enc{{"cert", cert->GetCertB64()},
                    {"data", common::Base64Encode(plain)},
                    {"dataFormat", "base64"},
                    {"cipherFormat", c.form}};
    auto r = page->Call("CertEncrypt", enc.dump());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->rfind(R"({"ret":0,"encryptData":")", 0), 0u) << *r;
    const std::string b64 = FieldOf(*r, "encryptData");
    EXPECT_EQ(b64.find('\n'), std::string::npos);
    auto cipher = common::Base64Decode(b64);
    ASSERT_TRUE(cipher) << cipher.error();
    if (c.cipherSize) {
      EXPECT_EQ(cipher->size(), c.cipherSize);
    } else {
      EXPECT_EQ(static_cast<uint8_t>((*cipher)[0]), 0x30);  // a DER SEQUENCE
    }
    if (std::string_view(c.form) == "skf") {
      if (std::string_view(c.container) == "C1") {
        // X in the first 64-byte field (a 32-byte coordinate in its last half), then Y,
        // the hash and the cipher length, little-endian.
        EXPECT_EQ(cipher->substr(0, 32), std::string(32, '\0'));
        EXPECT_EQ(cipher->substr(64, 32), std::string(32, '\0'));
        EXPECT_EQ(Hex(cipher->substr(160, 4)), "00010000");
      }
    } else if (std::string_view(c.form) == "gm") {
      EXPECT_EQ(static_cast<uint8_t>((*cipher)[0]), 0x04);
    }

    json::Value dec{
        {"sn", cert->Parsed().serialDecimal}, {"encryptData", b64}, {"dataFormat", "base64"}};
    if (!loggedIn) {
      // Not logged in, no PIN, no login hook installed.
      EXPECT_EQ(*page->Call("CertDecrypt", dec.dump()),
                R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})");
      dec["password"] = "00000000";
      auto wrong = page->Call("CertDecrypt", dec.dump());
      EXPECT_EQ(wrong->rfind(R"({"ret":-)", 0), 0u) << *wrong;
      dec["password"] = kUserPin;
      loggedIn = true;
    }
    EXPECT_EQ(*page->Call("CertDecrypt", dec.dump()),
              R"({"ret":0,"data":")" + common::Base64Encode(plain) + "\"}");
  }
}

TEST_F(MwCertCrypt, TextCharsetsAndFaults) {
  MakeKeys();
  ASSERT_TRUE(middleware::Login(*CryptCert("C1")->GetApp(), kUserPin));
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  auto sm2 = CryptCert("C1");
  ASSERT_TRUE(sm2);
  const std::string cert = sm2->GetCertB64();
  const std::string sn = sm2->Parsed().serialDecimal;
  // GBK on the way in and on the way out; UTF-8 text as it is.
  for (const char* charset : {"gbk", "", "UTF8"}) {
    SCOPED_TRACE(charset);
    auto r =
        page->Call("CertEncrypt",
                   json::Value{{"cert", cert}, {"data", "中文 text"}, {"charset", charset}}.dump());
    ASSERT_TRUE(r);
    const std::string b64 = FieldOf(*r, "encryptData");
    ASSERT_FALSE(b64.empty()) << *r;
    auto raw =
        page->Call("CertDecrypt",
                   json::Value{{"sn", sn}, {"encryptData", b64}, {"dataFormat", "base64"}}.dump());
    EXPECT_EQ(FieldOf(*raw, "data"),
              common::Base64Encode(std::string_view(charset) == "gbk" ? "\xd6\xd0\xce\xc4 text"
                                                                      : "中文 text"));
    EXPECT_EQ(
        *page->Call("CertDecrypt",
                    json::Value{{"sn", sn}, {"encryptData", b64}, {"charset", charset}}.dump()),
        R"({"ret":0,"data":"中文 text"})");
  }

  struct Case {
    const char* method;
    json::Value param;
    std::string reply;  // "-": some failure of the key or the parser
  };
  const std::string kNoCert = R"({"ret":-1,"msg":"指定的证书不存在"})";
  const Case cases[] = {
      {"CertEncrypt", json::Value::object(), kParamError},
      {"CertEncrypt", {{"cert", cert}}, kParamError},
      {"CertEncrypt", {{"data", "x"}}, kParamError},
      {"CertEncrypt", {{"cert", cert}, {"data", 1}}, kParamError},
      {"CertEncrypt", {{"cert", "AAAA"}, {"data", "x"}}, "-"},
      {"CertEncrypt",
       {{"cert", cert}, {"data", "x"}, {"cipherFormat", "der"}},
       R"({"ret":-1,"msg":"不支持的格式:der"})"},
      {"CertEncrypt",
       {{"cert", cert}, {"data", "x"}, {"charset", "big5"}},
       R"({"ret":-1,"msg":"不支持的编码格式"})"},
      {"CertDecrypt", json::Value::object(), kParamError},
      {"CertDecrypt", {{"sn", sn}, {"encryptData", ""}}, kParamError},
      {"CertDecrypt", {{"sn", "1"}, {"encryptData", "AAAA"}}, kNoCert},
      // Serials are decimal text: the hexadecimal form finds nothing.
      {"CertDecrypt", {{"sn", sm2->Parsed().serialHex}, {"encryptData", "AAAA"}}, kNoCert},
      {"CertDecrypt",
       {{"sn", sn}, {"encryptData", "AA%A"}},
       R"({"ret":-1,"msg":"illegal base64 data at input byte 2"})"},
      {"CertDecrypt", {{"sn", sn}, {"encryptData", "AAAA"}}, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param.dump());
    auto r = page->Call(c.method, c.param.dump());
    ASSERT_TRUE(r);
    if (c.reply == "-") {
      EXPECT_EQ(r->rfind(R"({"ret":-)", 0), 0u) << *r;
      EXPECT_NE(r->find(R"("msg":")"), std::string::npos) << *r;
    } else {
      EXPECT_EQ(*r, c.reply);
    }
  }
  EXPECT_EQ(*page->Call("CertDecrypt", ""), kParamError);
  EXPECT_EQ(*page->Call("CertEncrypt", ""), kParamError);
}

// The DER form as OpenSSL reads it, with the private key of the page's certificate.
TEST_F(MwCertCrypt, OpensslOpensTheAsn1Form) {
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string dir = Root() + "/openssl";
  fs::create_directories(dir);
  const std::string plain = "明文 for OpenSSL";
  for (const TestCert* c : {&Sm2Cert(), &RsaCert()}) {
    auto r = page->Call("CertEncrypt", json::Value{{"cert", c->b64}, {"data", plain}}.dump());
    ASSERT_TRUE(r);
    auto cipher = common::Base64Decode(FieldOf(*r, "encryptData"));
    ASSERT_TRUE(cipher) << *r;
    ASSERT_TRUE(softskf::certgen::WriteFile(dir + "/key.pem", c->key.privatePem));
    ASSERT_TRUE(softskf::certgen::WriteFile(dir + "/cipher", *cipher));
    fs::remove(dir + "/plain");
    const std::string cmd = "openssl pkeyutl -decrypt -inkey " + dir + "/key.pem -in " + dir +
                            "/cipher -out " + dir + "/plain 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dir + "/plain", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), plain);
  }
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
