// Stopping programs by image name, on real children: copies of sleep(1) under the names the
// service stops. Each test has names of its own, as the tests run side by side.
#include "mwservice/monitor/proc/proc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "mwservice/common/monitor_log.h"
#include "platform/process.h"
#include "testing/support/log_capture.h"

namespace mw::monitor::proc {
namespace {

namespace fs = std::filesystem;

class StopProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "proc-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    SetKillForTesting(nullptr);
    children_.clear();  // kills what still runs
    fs::remove_all(dir_);
  }
  // Runs sleep under the image name for the seconds given.
  platform::Process& Run(const std::string& image, const std::string& seconds) {
    const fs::path exe = dir_ / image;
    if (!fs::exists(exe)) fs::copy_file("/bin/sleep", exe);
    platform::ProcessSpec spec;
    spec.program = exe.string();
    spec.argv = {exe.string(), seconds};
    auto p = platform::Process::Start(spec);
    EXPECT_TRUE(p) << p.error();
    children_.push_back(std::move(*p));
    return *children_.back();
  }
  // Counts the signals StopProcess sends, without sending them.
  void NoKill() {
    SetKillForTesting([this](pid_t, int) {
      ++kills_;
      return 0;
    });
  }

  fs::path dir_;
  std::vector<std::unique_ptr<platform::Process>> children_;
  std::atomic<int> kills_{0};
};

TEST_F(StopProcessTest, NoSuchProgramIsNotStoppedAndNothingIsSent) {
  NoKill();
  EXPECT_FALSE(IsProcessExist("adb-absent"));
  auto r = StopProcess("adb-absent.exe");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(*r);
  EXPECT_EQ(kills_, 0);
}

TEST_F(StopProcessTest, KillsTheImageWithOrWithoutExeAndNothingElse) {
  testing::support::LogCapture log;
  auto& adb = Run("adb", "30");
  auto& old = Run("adb.exe.old", "30");
  for (const char* name : {"adb", "adb.exe"}) EXPECT_TRUE(IsProcessExist(name)) << name;
  EXPECT_FALSE(IsProcessExist("ad"));  // the whole name, not its beginning

  auto r = StopProcess("adb.exe");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_EQ(adb.Wait().error(), "signal: killed");
  EXPECT_TRUE(log.Contains("monitor adb.exe is Stopped. cost time: ")) << log.Text();
  EXPECT_FALSE(old.Exited());
  EXPECT_TRUE(IsProcessExist("adb.exe.old"));
}

TEST_F(StopProcessTest, AProgramThatEndsLaterIsReportedStopped) {
  testing::support::LogCapture log;
  NoKill();
  Run("adb-later", "1");
  auto r = StopProcess("adb-later");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_EQ(kills_, 1);
  EXPECT_TRUE(log.Contains("monitor adb-later is Stopped. cost time: ")) << log.Text();
}

TEST_F(StopProcessTest, AProgramThatSurvivesIsAnError) {
  NoKill();
  Run("adb-stuck", "30");
  auto r = StopProcess("adb-stuck");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "无法结束进程adb-stuck");
  EXPECT_TRUE(IsProcessExist("adb-stuck"));
}

TEST(MonitorLog, DebugLinesOnlyWithTheSwitchAndPasswordsMasked) {
  testing::support::LogCapture log(/*debug=*/false);
  common::monitor::LogDebug("quiet", "x");
  common::monitor::LogInfo("RunUi", R"({"password":  "834271","n":1})", 3);
  log::SetDebug(true);
  common::monitor::LogDebug("loud", R"({"password":"834271"})", 4);
  const std::string text = log.Text();
  EXPECT_EQ(text.find("quiet"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(monitor RunUi {"password":"**********","n":1} 3)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(monitor DEBUG loud {"password":"**********"} 4)"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("834271"), std::string::npos) << text;
}

}  // namespace
}  // namespace mw::monitor::proc
