// The management server's silent renewal in the running program: a PIN login on a page
// starts it, the key gets the new certificate pair, and the page sees and signs with it.

#include <gtest/gtest.h>

#include <thread>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/main/service_test_support.h"
#include "mwservice/middleware/certificate.h"
#include "softskf/certgen/certgen.h"
#include "testing/mgmtserver/mgmt_server.h"
#include "testing/wsclient/mw_page.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

using json::Value;

void Admin(const testing::InstallTree& tree, std::vector<std::string> args) {
  args.insert(args.begin(), {SOFTSKF_ADMIN, "--store", tree.Root() + "/store"});
  auto admin = testing::Program::Start(args);
  ASSERT_EQ(admin->Wait(60s), 0) << admin->Output();
}

std::string B64(const std::vector<uint8_t>& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

TEST(ManagementServer, ASilentRenewalAfterALoginReachesTheKeyAndThePage) {
  testing::InstallTree tree;
  const std::string skf = tree.Bin() + "/skf/softskf", ca = tree.Root() + "/ca";
  fs::create_directories(skf);
  fs::copy_file(SOFTSKF_LIB, skf + "/libsoftskf.so");
  testing::WriteFile(skf + "/softskf.conf", "store = " + tree.Root() + "/store\n");
  testing::WriteFile(
      skf + "/skf.json",
      R"({"path":"libsoftskf.so","deviceName":"SoftSKF","name":"softskf","debug":false})");
  // One key whose container holds a signing and an encryption pair, certified for 30 days.
  ASSERT_NO_FATAL_FAILURE(Admin(tree, {"make-ca", ca, "--type", "sm2", "--subject", "CN=Mgmt CA"}));
  ASSERT_NO_FATAL_FAILURE(Admin(tree, {"init", "RENEW"}));
  ASSERT_NO_FATAL_FAILURE(Admin(
      tree, {"add-app", "RENEW", "APP", "--admin-pin", "87654321", "--user-pin", "12345678"}));
  ASSERT_NO_FATAL_FAILURE(Admin(tree, {"add-container", "RENEW", "APP", "C"}));
  std::map<bool, std::string> pub;
  for (bool enc : {false, true}) {
    const std::string out = tree.Root() + (enc ? "/enc.pem" : "/sign.pem");
    std::vector<std::string> gen = {"gen-key", "RENEW", "APP", "C", "--type", "sm2", "--out", out};
    std::vector<std::string> issue = {
        "issue-cert",
        "RENEW",
        "APP",
        "C",
        "--ca",
        ca,
        "--subject",
        "CN=Renew Me",
        "--days",
        "30",
        "--key-usage",
        enc ? "keyEncipherment,dataEncipherment" : "digitalSignature,nonRepudiation"};
    if (enc) {
      gen.push_back("--enc");
      issue.push_back("--enc");
    }
    ASSERT_NO_FATAL_FAILURE(Admin(tree, gen));
    ASSERT_NO_FATAL_FAILURE(Admin(tree, issue));
    pub[enc] = testing::ReadFile(out);
  }

  // The server's renewal: the same name and key pairs, for 800 days.
  auto caFiles = softskf::certgen::LoadCa(testing::ReadFile(ca + "/ca.key.pem"),
                                          testing::ReadFile(ca + "/ca.cert.pem"));
  ASSERT_TRUE(caFiles) << caFiles.error();
  auto renewed = [&](bool enc) {
    softskf::certgen::CertSpec spec;
    spec.subject = {{"CN", "Renew Me"}};
    spec.publicPem = pub[enc];
    spec.keyUsage =
        enc ? softskf::certgen::kKeyEncipherment | softskf::certgen::kDataEncipherment
            : softskf::certgen::kDigitalSignature | softskf::certgen::kContentCommitment;
    spec.notAfterSeconds = 800 * 86400;
    return B64(softskf::certgen::Issue(*caFiles, spec).value().der);
  };
  const std::string newSign = renewed(false);
  mw::testing::mgmtserver::MgmtServer server;
  server.SetActions(
      "Renew Me",
      {{"r-1", 0, Value{{"signCert", newSign}, {"encryptCert", renewed(true)}}.dump(), 0, ""}});

  tree.Config(Value{{"notify",
                     {{"enable", true},
                      // "message" carries the server's section to the flows.
                      {"notifies",
                       {{{"name", "installSilent"}, {"enable", true}},
                        {{"name", "message"}, {"enable", true}}}}}},
                    {"message", {{"server", server.Url() + "/"}, {"projectId", "demo"}}},
                    {"certIdPolicies", {{{"issuer", "*"}, {"certIdPolicy", "subject:CN"}}}}}
                  .dump());
  auto service = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18210)) << service->Output();
  mw::testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto page = mw::testing::wsclient::WsClient::Connect(18210, o);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_NE(testing::DevicesWithKey(**page, "RENEW").find("RENEW"), std::string::npos);
  mw::testing::wsclient::MwPage mw(std::move(*page));
  auto login = mw.Call("Login", R"({"password":"12345678"})");
  ASSERT_TRUE(login) << login.error().message;
  ASSERT_EQ(login->find(R"({"ret":0)"), 0u) << *login;

  for (auto end = std::chrono::steady_clock::now() + 30s;
       server.Callbacks().empty() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(server.Callbacks(),
            (std::vector<mw::testing::mgmtserver::Callback>{{"r-1", 0, 1, "延期成功"}}))
      << service->Output();
  EXPECT_TRUE(server.Errors().empty());

  // The page lists the new validity and signs under the new certificate.
  auto listed = mw.Call("GetCerts", R"({"certType":"sign"})");
  ASSERT_TRUE(listed) << listed.error().message;
  const Value certs = Value::parse(*listed, nullptr, false)["certs"];
  ASSERT_EQ(certs.size(), 1u) << *listed;
  auto parsed = middleware::ParseCertificateB64(newSign);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(certs[0]["sn"], parsed->Parsed().serialDecimal) << *listed;
  const time_t later = ::time(nullptr) + 799 * 86400;
  struct tm tm {};
  gmtime_r(&later, &tm);
  EXPECT_NE(certs[0]["notAfter"].get<std::string>().find(std::to_string(tm.tm_year + 1900)),
            std::string::npos)
      << *listed;
  auto signed_ = mw.Call("Sign", Value{{"sn", certs[0]["sn"]}, {"data", "renewed"}}.dump(), 60s);
  ASSERT_TRUE(signed_) << signed_.error().message;
  const Value reply = Value::parse(*signed_, nullptr, false);
  ASSERT_EQ(reply["ret"], 0) << *signed_;
  EXPECT_EQ(reply["result"]["cert"], newSign);
  auto sig = common::Base64Decode(reply["result"]["signature"].get<std::string>());
  ASSERT_TRUE(sig);
  EXPECT_EQ(mw::testing::mgmtserver::VerifySm2(*common::Base64Decode(newSign), "renewed", *sig),
            "");
}

}  // namespace
}  // namespace mw::main
