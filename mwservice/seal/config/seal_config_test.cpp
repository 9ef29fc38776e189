#include "mwservice/seal/config/seal_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "mwservice/common/log.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::seal::config {
namespace {

// <root>/inst/bin/mwservice: the shared copy is <root>/config/middleware/sealConfig.json.
class SealConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = mw::testing::support::MakeTestDir("sealcfg");
    ASSERT_FALSE(tmpl.empty());
    root_ = tmpl;
    bin_ = root_ + "/inst/bin";
    ASSERT_TRUE(platform::MakeFolders(bin_, 0755));
    platform::SetExecutablePathForTesting(bin_ + "/mwservice");
    log::ResetForTesting();
  }
  void TearDown() override { platform::SetExecutablePathForTesting(""); }
  void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(platform::MakeFolders(platform::DirName(path), 0755));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  std::string Shared() { return root_ + "/config/middleware/sealConfig.json"; }
  std::string Beside() { return bin_ + "/sealConfig.json"; }
  // LoadConfig with its log lines.
  Result<SealConfig> Load(std::string* logged) {
    ::testing::internal::CaptureStderr();
    auto cfg = LoadConfig();
    *logged = testing::support::TakeCapturedStderr();
    return cfg;
  }

  std::string root_, bin_;
};

TEST_F(SealConfigTest, SearchOrderAndTheMissingFile) {
  std::string logged;
  auto cfg = Load(&logged);
  ASSERT_FALSE(cfg);
  EXPECT_NE(logged.find("LoadConfig open " + Beside()), std::string::npos) << logged;

  Write(Beside(), R"({"stand-alone":[{"name":"beside"}]})");
  cfg = Load(&logged);
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->StandAlone.at(0).Name, "beside");

  Write(Shared(), R"({"stand-alone":[{"name":"shared"}]})");
  cfg = Load(&logged);
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->StandAlone.at(0).Name, "shared");
}

TEST_F(SealConfigTest, EveryKeyReadsAndOnlyTheFirstValueCounts) {
  Write(Beside(), R"({
    "stand-alone":[{"name":"sa","chains":[["r","s"],[]],"timeStampEnable":true,
      "timeStampServer":"http://tsa","timeStampHashAlg":"sm3","cert-verify-name":"cv",
      "seal-verify-name":"sv"}],
    "net":[{"name":"n","server-url":"http://seal","cert-verify-name":"c","seal-verify-name":"s"}],
    "cloud":[{"name":"c","server-url":"u","app-id":"id","app-key":"k","timeStampEnable":true,
      "api-debug":true}],
    "compose":[{"name":"co","contextes":["sa","n"],"verifyContextes":[]}],
    "zsp":[{"name":"z"}], "oes":[{"name":"o","main-context":"sa"}],
    "priority":[{"name":"p","contextes":["c"]}],
    "cert-verify":[{"name":"cv","type":"local","chains":[["r"]]}],
    "seal-verify":[{"name":"sv","type":"local","cert-verify-name":"cv"}],
    "zspLoadSetting":{"enableLoadReg":true}
  } {"net":"ignored, and would be the wrong type"})");
  std::string logged;
  auto cfg = Load(&logged);
  ASSERT_TRUE(cfg) << cfg.error();
  const auto& sa = cfg->StandAlone.at(0);
  EXPECT_EQ(sa.Chains, (CertChains{{"r", "s"}, {}}));
  EXPECT_TRUE(sa.TimeStampEnable);
  EXPECT_EQ(sa.TimeStampServer, "http://tsa");
  EXPECT_EQ(sa.TimeStampHashAlg, "sm3");
  EXPECT_EQ(sa.CertVerifyName, "cv");
  EXPECT_EQ(sa.SealVerifyName, "sv");
  EXPECT_EQ(cfg->Net.at(0).ServerUrl, "http://seal");
  EXPECT_EQ(cfg->Cloud.at(0).AppKey, "k");
  EXPECT_TRUE(cfg->Cloud.at(0).ApiDebug);
  EXPECT_EQ(cfg->Compose.at(0).Contextes, (std::vector<std::string>{"sa", "n"}));
  EXPECT_TRUE(cfg->Compose.at(0).VerifyContextes.empty());
  EXPECT_EQ(cfg->Zsp.value().at(0).Name, "z");
  EXPECT_EQ(cfg->Oes.value().at(0).MainContext, "sa");
  EXPECT_EQ(cfg->Priority.at(0).Contextes.at(0), "c");
  EXPECT_EQ(cfg->CertVerifies.at(0).Chains.at(0).at(0), "r");
  EXPECT_EQ(cfg->SealVerifies.at(0).CertVerifyName, "cv");
  ASSERT_TRUE(cfg->ZspLoad);
  EXPECT_TRUE(cfg->ZspLoad->EnableLoadReg);
}

TEST_F(SealConfigTest, KeysExactThenInAnyCase) {
  Write(Beside(), R"({"STAND-ALONE":[{"name":"upper"}],"standalone":[{"name":"skipped"}],
                      "Net":[{"name":"n1"}],"net":[{"name":"exact"}]})");
  std::string logged;
  auto cfg = Load(&logged);
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_EQ(cfg->StandAlone.size(), 1u);
  EXPECT_EQ(cfg->StandAlone[0].Name, "upper");
  ASSERT_EQ(cfg->Net.size(), 1u);
  EXPECT_EQ(cfg->Net[0].Name, "exact");

  Write(Beside(), "{}");
  cfg = Load(&logged);
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(cfg->StandAlone.empty() && cfg->CertVerifies.empty() && !cfg->ZspLoad);
  EXPECT_FALSE(cfg->Zsp || cfg->Oes);
}

TEST_F(SealConfigTest, DecodeErrorsAreLoggedAndReturned) {
  for (const char* text : {"", "{\"net\":", R"({"net":{"name":"n"}})",
                           R"({"stand-alone":[{"timeStampEnable":"yes"}]})"}) {
    SCOPED_TRACE(text);
    Write(Beside(), text);
    std::string logged;
    auto cfg = Load(&logged);
    ASSERT_FALSE(cfg);
    EXPECT_NE(logged.find("LoadConfig " + cfg.error().message), std::string::npos) << logged;
  }
}

}  // namespace
}  // namespace mw::seal::config
