// A seal page as the service's callers write it, in a headless Chromium served from 127.0.0.1:
// it lists the seals of a stand-alone context with ListSeal and signs with SignSeal through the
// real mwservice program, started from an install tree whose soft key holds a seal.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/main/page_server_test_support.h"
#include "mwservice/main/service_test_support.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/driver.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/seal/asn1/seal_test_support.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "platform/executable.h"
#include "testing/sealmaker/sealmaker.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

struct DemoSeal {
  std::string esId, name;
  bool sm2;  // made for the key's SM2 signing certificate, else for its RSA one
};

// Writes seals made for the demo key's signing certificates into its application (which holds
// both), through the key's own driver loaded in this process from the tree's skf folder; the
// RSA certificate in base64.
std::string WriteDemoSeals(testing::InstallTree& tree, const std::vector<DemoSeal>& seals) {
  platform::SetExecutablePathForTesting(tree.Exe());
  middleware::LoadAllDriverParallel();
  middleware::CertPtr sm2, rsa;
  for (const auto& c : middleware::GetCerts(middleware::CertKindSign)) {
    (c->IsSM2() ? sm2 : rsa) = c;
  }
  EXPECT_TRUE(sm2 && rsa) << "the demo key has no SM2 and RSA signing certificates";
  EXPECT_EQ(sm2 ? sm2->GetApp() : nullptr, rsa ? rsa->GetApp() : nullptr);
  auto app = sm2 ? sm2->GetApp() : nullptr;
  EXPECT_TRUE(app && middleware::Login(*app, "12345678"));
  std::string rsaB64 = rsa ? rsa->GetCertB64() : "";

  const auto& pki = seal::asn1::testing::Pki::Get();
  seal::asn1::testing::Scratch dir;
  std::vector<std::string> made;
  for (const auto& d : seals) {
    if (!app || !rsa) break;
    mw::testing::sealmaker::SealSpec s;
    s.version = 1;
    s.esId = d.esId;
    s.name = d.name;
    s.certs.push_back((d.sm2 ? sm2 : rsa)->Raw());
    s.makerCert = pki.maker;
    s.create = common::der::Time::FromSystemTime(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    s.start = seal::asn1::testing::T(2020, 1, 1, 0, 0, 0);
    s.end = seal::asn1::testing::T(2049, 1, 1, 0, 0, 0);
    made.push_back(seal::asn1::testing::B64(
        mw::testing::sealmaker::Make(s, [&](const seal::asn1::testing::Bytes& tbs) {
          return dir.Sign(pki.makerKey, tbs, "1234567812345678");
        })));
  }
  if (app) {
    auto st = seal::context::stand_alone::InstallSeals(*app, made);
    EXPECT_TRUE(st) << st.error();
  }
  middleware::UnloadAllDriver();
  platform::SetExecutablePathForTesting("");
  return rsaB64;
}

// OpenSSL's command line checks an RSA PKCS#1 SHA-256 signature with the certificate's key.
std::string OpensslVerifies(const std::string& certB64, const std::string& data,
                            const std::string& sigB64) {
  const std::string dir = testing::MakeTempDir("sealsig");
  testing::WriteFile(dir + "/cert.der", common::Base64Decode(certB64).value_or(""));
  testing::WriteFile(dir + "/sig", common::Base64Decode(sigB64).value_or(""));
  testing::WriteFile(dir + "/data", data);
  std::string out = "verified";
  auto key = testing::Program::Start({"openssl", "x509", "-inform", "DER", "-in", dir + "/cert.der",
                                      "-pubkey", "-noout", "-out", dir + "/pub.pem"});
  if (key->Wait(60s) != 0) {
    out = key->Output();
  } else {
    auto verify =
        testing::Program::Start({"openssl", "dgst", "-sha256", "-verify", dir + "/pub.pem",
                                 "-signature", dir + "/sig", dir + "/data"});
    if (verify->Wait(60s) != 0) out = verify->Output();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

// The demo key's application holds an SM2 and an RSA signing certificate: each seal is listed
// once, under the certificate it is made for, and its serial alone finds it and signs with
// that certificate's key.
TEST(SealPage, ChromiumPageListsTheKeysSealsAndSignsWithThem) {
  testing::InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(testing::InstallDemoKey(tree));
  const std::string rsaCert =
      WriteDemoSeals(tree, {{"DEMOSEAL1", "演示公章", true}, {"DEMOSEAL2", "合同专用章", false}});
  ASSERT_FALSE(rsaCert.empty());
  tree.Write("sealConfig.json", R"({"stand-alone": [{"name": "sa"}]})");
  tree.Config(R"({"mw-service":{"seal-enable":true},"allowedOrigins":["http://127.0.0.1:)" +
              std::to_string(testing::kPagePort) +
              R"("],"certIdPolicies":[{"issuer":"Soft Key Demo CA","certIdPolicy":"sn"}]})");
  auto service = tree.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18211)) << service->Output();

  auto text = testing::RunChromiumPage("seals.html");
  ASSERT_TRUE(text) << service->Output();
  auto r = json::Parse(*text);
  ASSERT_TRUE(r) << *text;
  EXPECT_FALSE(r->contains("error")) << *text << "\n" << service->Output();
  const auto& seals = (*r)["list"]["seals"];
  ASSERT_EQ(seals.size(), 2u) << *text;
  std::map<std::string, std::string> names;
  for (const auto& s : seals) {
    names[s["sealSn"]] = s["sealName"];
    EXPECT_EQ(s["context"], "sa");
    EXPECT_EQ(s["ca"], "Soft Key Demo CA");
    EXPECT_EQ(s["certId"], s["certSn"]);
  }
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"DEMOSEAL1", "演示公章"},
                                                       {"DEMOSEAL2", "合同专用章"}}));
  EXPECT_NE(seals[0]["certSn"], seals[1]["certSn"]);

  const auto& sign = (*r)["sign"];
  ASSERT_EQ(sign["ret"], 0) << *text << "\n" << service->Output();
  EXPECT_EQ(std::string(sign["signData"]["signTime"]).size(), 19u);

  // By the serial alone, each with its own certificate.
  const auto& bySn = (*r)["bySn"];
  ASSERT_TRUE(bySn.contains("DEMOSEAL1") && bySn.contains("DEMOSEAL2")) << *text;
  ASSERT_EQ(bySn["DEMOSEAL1"]["ret"], 0) << *text << "\n" << service->Output();
  EXPECT_EQ(bySn["DEMOSEAL1"]["signData"]["signAlg"], "SM3_SM2");
  const auto& rsa = bySn["DEMOSEAL2"];
  ASSERT_EQ(rsa["ret"], 0) << *text << "\n" << service->Output();
  EXPECT_EQ(rsa["signData"]["signAlg"], "SHA256_RSA");
  EXPECT_EQ(rsa["signData"]["cert"], rsaCert);
  EXPECT_FALSE(std::string(rsa["signData"]["seal"]).empty());
  EXPECT_EQ(OpensslVerifies(rsaCert, "页面签章", rsa["signData"]["signature"]), "verified");
  // The page's PIN reached the log only masked.
  EXPECT_EQ(service->Output().find(R"("password":"12345678")"), std::string::npos)
      << service->Output();
}

}  // namespace
}  // namespace mw::main
