#include "mwservice/ws/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mwservice/common/config_file.h"
#include "mwservice/common/log_test_support.h"
#include "mwservice/common/monitor_log.h"
#include "mwservice/middleware/log.h"
#include "platform/clock.h"
#include "testing/support/test_env.h"

namespace mw::ws {
namespace {

using common::log_test::LocalPoint;
using common::log_test::LogTest;

std::string TempDir() { return testing::support::MakeTestDir("mwlog"); }

TEST_F(LogTest, SetLogWritesTheDatedFileWithPrefixAndLocation) {
  std::string dir = TempDir() + "/log/sub";
  platform::SetNowForTesting(LocalPoint(2026, 12, 15, 23, 59, 58));
  log::SetLog("[zavroMiddleware] ", "zavro-midddlware", dir);
  ws::LogInfo("mw ReadMessage:", R"(1|Login|{"password":"s3cret"})");
  // The file keeps its name past midnight.
  platform::SetNowForTesting(LocalPoint(2026, 12, 16, 0, 0, 3));
  ws::LogDebug("not shown", "x");
  middleware::logInfo("Login", "sn=", 5);
  middleware::logError("Login", Error::Text("failed"));
  log::SetDebug(true);
  middleware::logDebug("pin", R"({"pin":"1234"})", 7);
  common::monitor::LogInfo("watch", R"({"token":"t"})", 8);
  ws::LogError("Load Config Error:", Error::Text("no file"));

  ASSERT_NE(log::CurrentLogFile(), nullptr);
  std::string path = dir + "/zavro-midddlware-2026-12-15.log";
  EXPECT_EQ(log::CurrentLogFile()->Path(), path);
  log::Flush();
  auto text = common::ReadWholeFile(path);
  ASSERT_TRUE(text) << text.error().message;
  std::istringstream in(*text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 7u) << *text;
  const std::string loc = R"( log_test\.cpp:\d+: )";
  const std::string p = R"(\[zavroMiddleware\] )";
  std::vector<std::string> want = {
      p + R"(2026/12/15 23:59:58 log\.cpp:\d+: )",  // the empty line of SetLog
      p + "2026/12/15 23:59:58" + loc +
          R"(websocket mw ReadMessage: 1\|Login\|\{"password":"\*{10}"\})",
      p + "2026/12/16 00:00:03" + loc + "middleware Login sn=5",
      p + "2026/12/16 00:00:03" + loc + R"(middleware \[ERROR\] Login failed)",
      p + "2026/12/16 00:00:03" + loc + R"(middleware \[DEBUG\] pin \{"pin":"\*{10}"\} 7)",
      p + "2026/12/16 00:00:03" + loc + R"(monitor watch \{"token":"\*{10}"\} 8)",
      p + "2026/12/16 00:00:03" + loc + R"(websocket \[ERROR\] Load Config Error: no file)",
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i]))) << lines[i];
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A closed file opens again with the next line.
  log::CloseLogFile();
  common::LogInfo("after", "close");
  log::Flush();
  EXPECT_NE(common::ReadWholeFile(path)->find("common after close"), std::string::npos);
}

TEST_F(LogTest, WebsocketLinesJoinAndMaskLikeSprint) {
  std::string dir = TempDir();
  log::SetLog("", "ws", dir);
  ws::LogInfo("tag", "n=", 1, 2, R"({"PIN":"1"})", 'c', std::string(5000, 'x'));
  ws::FrameLine line("seal", "WriteMessage:", R"(1|Login|{"adminPassword":"s"})");
  ws::FrameLine(std::string(20, 's'), "ReadMessage:", std::string(5000, 'y')).Write();
  line.Write();  // made before, written after: the text it was made from may be gone
  // A short line right after a long one on the same thread is whole and alone.
  common::LogInfo("short");
  log::Flush();
  auto text = common::ReadWholeFile(log::CurrentLogFile()->Path());
  ASSERT_TRUE(text);
  std::istringstream in(*text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(": ") + 2));
  ASSERT_EQ(lines.size(), 5u) << *text;
  EXPECT_EQ(lines[1], log::Sprintln("websocket", "tag",
                                    log::Sprint("n=", 1, 2, R"({"PIN":"**********"})", 'c',
                                                std::string(4096, 'x') + "…(5000 bytes)")));
  EXPECT_EQ(lines[2], "websocket " + std::string(20, 's') +
                          " ReadMessage: " + std::string(4096, 'y') + "…(5000 bytes)");
  EXPECT_EQ(lines[3], R"(websocket seal WriteMessage: 1|Login|{"adminPassword":"**********"})");
  EXPECT_EQ(lines[4], "common short ");  // the empty values keep their blank
}

}  // namespace
}  // namespace mw::ws
