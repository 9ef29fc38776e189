// A seal page as the service's callers write it, in a headless Chromium served from 127.0.0.1:
// it lists the seals of a stand-alone context with ListSeal and signs with SignSeal through the
// real mwservice program, started from an install tree whose soft key holds a seal.

#include <chrono>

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

namespace mw::testing {
namespace {

// Writes a seal made for the demo key's SM2 signing certificate into its application,
// through the key's own driver loaded in this process from the tree's skf folder.
void WriteDemoSeal(InstallTree& tree, const std::string& esId, const std::string& name) {
  platform::SetExecutablePathForTesting(tree.Exe());
  middleware::LoadAllDriverParallel();
  middleware::CertPtr cert;
  for (const auto& c : middleware::GetCerts(middleware::CertKindSign)) {
    if (c->IsSM2()) cert = c;
  }
  ASSERT_TRUE(cert) << "the demo key has no SM2 signing certificate";
  auto app = cert->GetApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(middleware::Login(*app, "12345678"));

  const auto& pki = seal::testing::Pki::Get();
  seal::testing::Scratch dir;
  sealmaker::SealSpec s;
  s.version = 1;
  s.esId = esId;
  s.name = name;
  s.certs.push_back(cert->Raw());
  s.makerCert = pki.maker;
  s.create = der::Time::FromSystemTime(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  s.start = seal::testing::T(2020, 1, 1, 0, 0, 0);
  s.end = seal::testing::T(2049, 1, 1, 0, 0, 0);
  const auto made = sealmaker::Make(s, [&](const seal::testing::Bytes& tbs) {
    return dir.Sign(pki.makerKey, tbs, "1234567812345678");
  });
  auto st = seal::InstallSeals(*app, {seal::testing::B64(made)});
  ASSERT_TRUE(st) << st.error();
  middleware::UnloadAllDriver();
  platform::SetExecutablePathForTesting("");
}

TEST(SealPage, ChromiumPageListsTheKeysSealAndSignsWithIt) {
  InstallTree tree;
  ASSERT_NO_FATAL_FAILURE(InstallDemoKey(tree));
  ASSERT_NO_FATAL_FAILURE(WriteDemoSeal(tree, "DEMOSEAL1", "演示公章"));
  tree.Write("sealConfig.json", R"({"stand-alone": [{"name": "sa"}]})");
  tree.Config(R"({"mw-service":{"seal-enable":true},"allowedOrigins":["http://127.0.0.1:)" +
              std::to_string(kPagePort) +
              R"("],"certIdPolicies":[{"issuer":"Soft Key Demo CA","certIdPolicy":"sn"}]})");
  auto service = tree.Start();
  ASSERT_TRUE(WaitPortOpen(18211)) << service->Output();

  auto text = RunChromiumPage("seals.html");
  ASSERT_TRUE(text) << service->Output();
  auto r = json::Parse(*text);
  ASSERT_TRUE(r) << *text;
  EXPECT_FALSE(r->contains("error")) << *text << "\n" << service->Output();
  // The seal store is the application's: the seal is listed with each signing certificate
  // of it, the SM2 one first.
  const auto& seals = (*r)["list"]["seals"];
  ASSERT_EQ(seals.size(), 2u) << *text;
  for (const auto& s : seals) {
    EXPECT_EQ(s["sealSn"], "DEMOSEAL1");
    EXPECT_EQ(s["sealName"], "演示公章");
    EXPECT_EQ(s["context"], "sa");
    EXPECT_EQ(s["ca"], "Soft Key Demo CA");
    EXPECT_EQ(s["certId"], s["certSn"]);
  }
  EXPECT_NE(seals[0]["certSn"], seals[1]["certSn"]);

  const auto& sign = (*r)["sign"];
  ASSERT_EQ(sign["ret"], 0) << *text << "\n" << service->Output();
  const auto& d = sign["signData"];
  EXPECT_EQ(d["signAlg"], "SM3_SM2");
  EXPECT_EQ(std::string(d["signTime"]).size(), 19u);
  EXPECT_FALSE(std::string(d["signature"]).empty());
  EXPECT_FALSE(std::string(d["seal"]).empty());
  // The page's PIN reached the log only masked.
  EXPECT_EQ(service->Output().find(R"("password":"12345678")"), std::string::npos)
      << service->Output();
}

}  // namespace
}  // namespace mw::testing
