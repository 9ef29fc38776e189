#include "terminal-sdk/files/sdk_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "testing/support/test_env.h"

namespace sdk {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string PrivateDir() {
  std::string dir = mw::testing::support::MakeTestDir("sdklog-");
  ::chmod(dir.c_str(), 0700);
  return dir;
}

TEST(SdkLog, LinesCarryTimePidAndCrLf) {
  const std::string dir = PrivateDir();
  SdkLog log(dir + "/DeviceServer.log");
  ASSERT_EQ(log.Line("设备不在线"), 0);
  ASSERT_EQ(log.WriteLog("SendOrder_HID -- \xD6\xD0"), 0);
  const std::string text = Read(dir + "/DeviceServer.log");
  // The label is written in the callers' code page, GBK, as the texts that follow it.
  const std::string pid = std::to_string(::getpid());
  const std::regex line(R"(\[ \d{4}:\d\d:\d\d  \d\d:\d\d:\d\d:\d{3} \] )" + pid +
                        "  (\xC9\xE8\xB1\xB8\xB2\xBB\xD4\xDA\xCF\xDF|SendOrder_HID -- \xD6\xD0)\r");
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 2u) << text;
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/DeviceServer.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A folder that is gone: the line is dropped.
  SdkLog lost(dir + "/gone/DeviceServer.log");
  EXPECT_EQ(lost.WriteLog("x"), -1);
}

TEST(SdkLog, TwoWritersNeverCutEachOthersLines) {
  const std::string dir = PrivateDir();
  SdkLog a(dir + "/DeviceServer.log");
  SdkLog b(dir + "/DeviceServer.log");
  std::vector<std::thread> threads;
  for (SdkLog* log : {&a, &b, &a, &b})
    threads.emplace_back([log] {
      for (int i = 0; i < 200; ++i) log->WriteLog(std::string(300, 'x'));
    });
  for (auto& t : threads) t.join();
  const std::string text = Read(dir + "/DeviceServer.log");
  size_t lines = 0;
  for (size_t at = 0, nl; (nl = text.find("\r\n", at)) != std::string::npos; at = nl + 2, ++lines)
    EXPECT_EQ(text.substr(nl - 300, 300), std::string(300, 'x'));
  EXPECT_EQ(lines, 800u);
}

TEST(SdkLog, EmptiedAtStartOnlyPastItsCap) {
  const std::string dir = PrivateDir();
  for (auto [size, kept] : {std::pair{10'240'001, false}, std::pair{10'240'000, true}}) {
    const std::string path = dir + "/DeviceServer.log";
    std::filesystem::remove(path);
    { std::ofstream(path) << std::string(static_cast<size_t>(size), 'a'); }
    SdkLog::TrimAtStart(path);
    EXPECT_EQ(std::filesystem::file_size(path), kept ? static_cast<uintmax_t>(size) : 0u) << size;
  }
}

}  // namespace
}  // namespace sdk
