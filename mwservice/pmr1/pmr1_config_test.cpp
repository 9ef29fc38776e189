#include "mwservice/pmr1/pmr1_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mwservice/pmr1/log.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::pmr1 {
namespace {

// The service's program in <root>/inst/bin, where pmr1Config.json lies beside it; the log
// goes to a file of the case.
class Pmr1ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = mw::testing::support::MakeTestDir("pmr1cfg");
    bin_ = root_ + "/inst/bin";
    ASSERT_TRUE(platform::MakeFolders(bin_, 0755));
    platform::SetExecutablePathForTesting(bin_ + "/mwservice");
    ResetDefaultPmr1ConfigForTesting();
  }
  void TearDown() override {
    ResetDefaultPmr1ConfigForTesting();
    platform::SetExecutablePathForTesting("");
  }
  void WriteConfig(const std::string& text) {
    std::ofstream(bin_ + "/pmr1Config.json", std::ios::binary | std::ios::trunc) << text;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  testing::support::LogCapture log_;
  std::string root_, bin_;
};

TEST_F(Pmr1ConfigTest, KeysInAnyCaseOverDefaults) {
  WriteConfig(R"({"DeviceFilter":"SoftKey-a","certcnfilter":"张 ","PASSWORD":"12345678",
      "app":{"Moudle":"m","fileName":"f.exe","env":["A=1","B=2"],"wait":true,"attach":true,
      "dir":"d"},"other":[1]} {"debug":true})");
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_FALSE(cfg->debug);  // the second value of the file is not read
  EXPECT_EQ(cfg->deviceFilter, "SoftKey-a");
  EXPECT_EQ(cfg->certCnFilter, "张 ");
  EXPECT_EQ(cfg->password.view(), "12345678");
  ASSERT_TRUE(cfg->app);
  EXPECT_EQ(cfg->app->moudle, "m");
  EXPECT_EQ(cfg->app->fileName, "f.exe");
  EXPECT_EQ(cfg->app->env, (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_TRUE(cfg->app->wait && cfg->app->attach);
  EXPECT_EQ(cfg->app->dir, "d");

  WriteConfig("{}");
  cfg = LoadConfig();
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_TRUE(cfg->deviceFilter.empty() && cfg->certCnFilter.empty() && cfg->password.empty());
  EXPECT_FALSE(cfg->debug || cfg->app);
}

// Every failed load is logged, and none keeps anything: a file added later is read by the
// next call, and from then on the kept record answers without the file.
TEST_F(Pmr1ConfigTest, FailedLoadsKeepNothingAGoodOneIsKept) {
  EXPECT_FALSE(GetDefaultPmr1Config());
  EXPECT_FALSE(GetDefaultPmr1Config());
  EXPECT_EQ(Count(log_.Text(), "pmr1 [ERROR] LoadPmr1Config open " + bin_ + "/pmr1Config.json"), 2)
      << log_.Text();

  WriteConfig(R"({"certCnFilter":"first"})");
  auto cfg = GetDefaultPmr1Config();
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->certCnFilter, "first");
  WriteConfig(R"({"certCnFilter":"second"})");
  EXPECT_EQ(GetDefaultPmr1Config()->certCnFilter, "first");
  std::remove((bin_ + "/pmr1Config.json").c_str());
  EXPECT_EQ(GetDefaultPmr1Config()->certCnFilter, "first");
}

// The PIN stays out of the error line, also where the decoder would echo a number.
TEST_F(Pmr1ConfigTest, BadFilesAreLoggedWithoutThePin) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"password":"12345678",)", "syntax error"},
      {R"({"password":12345678})", "cannot unmarshal number into field password"},
      {R"({"password":"12345678","debug":"yes"})", "cannot unmarshal string into field debug"},
      {R"(["12345678"])", "cannot unmarshal array"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    WriteConfig(text);
    auto cfg = GetDefaultPmr1Config();
    ASSERT_FALSE(cfg);
    EXPECT_NE(cfg.error().message.find(error), std::string::npos) << cfg.error();
    EXPECT_TRUE(log_.Contains("pmr1 [ERROR] LoadPmr1Config " + cfg.error().message));
  }
  EXPECT_FALSE(log_.Contains("12345678")) << log_.Text();
}

// The pmr1 lines have their own switch: the service's debug switch does not show them, a kept
// record with debug true turns them on, and it stays on.
TEST_F(Pmr1ConfigTest, DebugTurnsThePmr1LinesOn) {
  log::SetDebug(true);
  WriteConfig(R"({"debug":false})");
  ASSERT_TRUE(GetDefaultPmr1Config());
  LogDebug("Enroll", "Create", "ok", 3);
  EXPECT_FALSE(log_.Contains("pmr1 Enroll"));

  ResetDefaultPmr1ConfigForTesting();
  log::SetDebug(false);
  WriteConfig(R"({"debug":true})");
  ASSERT_TRUE(GetDefaultPmr1Config());
  EXPECT_TRUE(DebugEnabled());
  WriteConfig(R"({"debug":false})");
  ASSERT_TRUE(GetDefaultPmr1Config());
  ASSERT_TRUE(LoadConfig());
  LogDebug("Enroll", "Create", "ok", 3);
  EXPECT_TRUE(log_.Contains("pmr1 Enroll Create ok 3\n")) << log_.Text();
}

// Concurrent first calls load the file once.
TEST_F(Pmr1ConfigTest, ConcurrentFirstCallsLoadOnce) {
  WriteConfig(R"({"deviceFilter":"d"})");
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (auto& s : seen) {
    threads.emplace_back([&s] {
      auto cfg = GetDefaultPmr1Config();
      s = cfg ? cfg->deviceFilter : cfg.error().message;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "d");
  EXPECT_EQ(Count(log_.Text(), "find config pmr1Config.json"), 1) << log_.Text();
}

}  // namespace
}  // namespace mw::pmr1
