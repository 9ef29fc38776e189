// The program's remote contexts: a cloud verification context on the fake cloud service (over
// TLS, its certificate trusted through the system bundle) and an RFC 3161 context whose
// time-stamp goes into a signed message, reached by pages through the real mwservice.

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/main/service_test_support.h"
#include "softskf/certgen/certgen.h"
#include "testing/cloud/fake_cloud.h"
#include "testing/pmr1enroll/fake_picture.h"
#include "testing/support/shell.h"
#include "testing/support/test_env.h"
#include "testing/tsa/fake_tsa.h"
#include "testing/wsclient/mw_page.h"
#include "testing/wsclient/ws_client.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

using Form = std::map<std::string, std::string>;

std::string B64(const softskf::certgen::Bytes& der) {
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
}

TEST(Contexts, CloudVerificationAndTimeStampContextsAnswerThePages) {
  auto ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Cloud CA"}});
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2);
  ASSERT_TRUE(ca && key);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "user"}};
  spec.publicPem = key->publicPem;
  auto user = softskf::certgen::Issue(*ca, spec);
  ASSERT_TRUE(user);
  const std::string cert = B64(user->der);

  mw::testing::cloud::FakeCloud cloud("app-1", "app-secret", true);
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::OpenSsl);
  json::Value contexts = json::Value::array();
  contexts.push_back(
      {{"name", "cv"},
       {"type", "verify"},
       {"provider", "cloud"},
       {"cloud", {{"url", cloud.Url() + "/"}, {"appId", "app-1"}, {"appKey", "app-secret"}}}});
  contexts.push_back({{"name", "ts"},
                      {"type", "timestamp"},
                      {"provider", "ts"},
                      {"ts", {{"url", tsa.Url()}, {"hashAlg", "sha256"}}}});
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  tree.Config(json::Value{{"context", contexts}}.dump());
  auto env = platform::CurrentEnvironment();
  std::erase_if(env, [](const std::string& v) { return v.rfind("SSL_CERT_FILE=", 0) == 0; });
  env.push_back("SSL_CERT_FILE=" + cloud.CaFile());
  auto p = tree.Start({}, env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  auto c = mw::testing::wsclient::WsClient::Connect(18210, [] {
    mw::testing::wsclient::ClientOptions o;
    o.path = "/middleware";
    return o;
  }());
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_NE(testing::DevicesWithKey(**c, "DEMO").find("DEMO"), std::string::npos) << p->Output();
  mw::testing::wsclient::MwPage page(std::move(*c));
  auto call = [&](const char* method, json::Value params) {
    auto r = page.Call(method, params.dump());
    return r ? *r : r.error().message;
  };

  // Each verification is one request of the cloud service, with the page's values.
  struct Case {
    const char* method;
    json::Value params;
    std::string path;
    Form form;
  } cases[] = {
      {"VerifyCert",
       {{"cert", cert}, {"context", "cv"}},
       "/svs/api/verifyCert",
       {{"cert", cert}, {"verifyType", "1"}}},
      {"VerifyCertAtTime",
       {{"cert", cert}, {"time", "2024-03-01 14:05:09"}, {"context", "cv"}},
       "/svs/api/verifyCertTime",
       {{"cert", cert}, {"time", "2024-03-01 14:05:09"}}},
      {"VerifyCertSign",
       {{"cert", cert}, {"data", "hello"}, {"signature", "U0lH"}, {"context", "cv"}},
       "/svs/api/verifyCertSign",
       {{"cert", cert},
        {"source", "aGVsbG8="},
        {"signature", "U0lH"},
        {"alg", "SM3WithSM2"},
        {"verifyType", "1"}}},
      {"VerifySign",
       {{"cert", cert}, {"data", "hello"}, {"signature", "U0lH"}, {"context", "cv"}},
       "/svs/api/verifySign",
       {{"cert", cert}, {"source", "aGVsbG8="}, {"signature", "U0lH"}, {"alg", "SM3WithSM2"}}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(call(k.method, k.params), R"({"ret":0})") << k.method << "\n" << p->Output();
    auto calls = cloud.Calls();
    ASSERT_FALSE(calls.empty()) << k.method;
    EXPECT_EQ(calls.back().target, "/" + k.path) << k.method;
    EXPECT_EQ(calls.back().form, k.form) << k.method;
  }
  EXPECT_EQ(cloud.Exchanges(), 1);
  // The service's verdict reaches the page as its message.
  cloud.SetAnswer("/svs/api/verifySign", mw::testing::cloud::Answer::Failed(0, 1, "签名值不正确"));
  EXPECT_EQ(call("VerifySign", cases[3].params), R"({"ret":-1,"msg":"签名值不正确"})");
  EXPECT_EQ(call("VerifyCert", {{"cert", cert}, {"context", "none"}}),
            R"({"ret":-1,"msg":"找不到验证环境none"})");

  // A signed message with a time-stamp of the ts context: OpenSSL accepts its token.
  auto certs = json::Parse(call("GetCerts", json::Value::object()));
  ASSERT_TRUE(certs) << p->Output();
  std::string sn;
  for (const auto& item : (*certs)["certs"]) {
    if (item["subject"].value("cn", "") == "Demo SM2 Signer") sn = item.value("sn", "");
  }
  ASSERT_FALSE(sn.empty()) << certs->dump();
  const std::string data = "stamped message";
  auto signedMsg = json::Parse(call("SignMessage", {{"sn", sn},
                                                    {"password", "12345678"},
                                                    {"data", data},
                                                    {"withTimeStamp", true},
                                                    {"context", "ts"}}));
  ASSERT_TRUE(signedMsg);
  ASSERT_EQ((*signedMsg)["ret"], 0) << signedMsg->dump() << "\n" << p->Output();
  EXPECT_EQ(tsa.Requests().size(), 1u);
  auto info = json::Parse(call("GetMessageInfo", {{"message", (*signedMsg)["message"]}}));
  ASSERT_TRUE(info);
  auto resp = common::Base64Decode((*info)["messageInfo"]["timeStamp"].get<std::string>());
  ASSERT_TRUE(resp) << info->dump();
  const std::string dir = mw::testing::support::MakeTestDir("contexts");
  testing::WriteFile(dir + "/resp.der", *resp);
  testing::WriteFile(dir + "/data", data);
  auto [rc, out] = mw::testing::support::Shell("openssl ts -reply -in " + dir +
                                               "/resp.der -token_out -out " + dir + "/token.der");
  ASSERT_EQ(rc, 0) << out;
  const auto& authority = mw::testing::tsa::RsaAuthority();
  std::tie(rc, out) = mw::testing::support::Shell(
      "openssl ts -verify -token_in -in " + dir + "/token.der -data " + dir + "/data -CAfile " +
      authority.caPemPath + " -untrusted " + authority.certPemPath);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;
}

// The enrolment client start-up installs: Pmr1Enroll runs the enrolment program beside the
// service and answers its picture; its response file is gone afterwards.
TEST(Contexts, Pmr1EnrollRunsTheEnrolmentProgram) {
  testing::InstallTree tree;
  tree.Config("{}");
  fs::create_symlink(MW_TEST_PMR1ENROLL, tree.Bin() + "/pmr1Enroll");
  fs::create_directories(tree.Root() + "/run");
  fs::permissions(tree.Root() + "/run", fs::perms::owner_all);
  auto env = platform::CurrentEnvironment();
  std::erase_if(env, [](const std::string& v) { return v.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
  env.push_back("XDG_RUNTIME_DIR=" + tree.Root() + "/run");
  env.push_back("MW_TEST_PMR1ENROLL_DIR=" + tree.Root());
  auto p = tree.Start({}, env);
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << p->Output();
  mw::testing::wsclient::ClientOptions mw;
  mw.path = "/middleware";
  auto c = mw::testing::wsclient::WsClient::Connect(18210, mw);
  ASSERT_TRUE(c) << c.error().message;
  auto reply =
      mw::testing::wsclient::MwPage(std::move(*c)).Call("Pmr1Enroll", R"({"zoomSize":80})");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, std::string(R"({"ret":0,"imageInfo":{"image":")") +
                        mw::testing::pmr1enroll::kPictureB64 + R"(","width":5,"height":3}})")
      << p->Output();
  const std::string runs = testing::ReadFile(tree.Root() + "/calls.log");
  EXPECT_EQ(runs.rfind("-fun|enrollImageInfo|-signType|3|-zoomSize|80|-resp|" + tree.Root() +
                           "/run/zavro-pmr1/pmr1-enroll-",
                       0),
            0u)
      << runs;
  EXPECT_TRUE(fs::is_empty(tree.Root() + "/run/zavro-pmr1"));
}

}  // namespace
}  // namespace mw::main
