#include "mwservice/common/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "mwservice/common/config_file.h"
#include "mwservice/common/log_test_support.h"
#include "platform/clock.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::common {
namespace {

std::string TempDir() { return testing::support::MakeTestDir("mwlog"); }

using log_test::LocalPoint;
using log_test::LogTest;

TEST(LogText, SprintJoinsLikeTheServiceLogger) {
  // A blank only between two neighbours that are both not texts.
  EXPECT_EQ(log::Sprint("a", "b"), "ab");
  EXPECT_EQ(log::Sprint(1, 2), "1 2");
  EXPECT_EQ(log::Sprint("n=", 1, 2, "x", true), "n=1 2xtrue");
  EXPECT_EQ(log::Sprint(Error::Text("boom"), 3), "boom 3");
  EXPECT_EQ(log::Sprint(std::vector<int>{1, 2}), "[1 2]");
  EXPECT_EQ(log::Sprintln("a", "b", 1), "a b 1");
  EXPECT_EQ(log::Sprint(), "");
}

TEST(LogMask, SecretMembersInAnyCase) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"(1|Login|{"password":"a b,c}{:\"q"})", R"(1|Login|{"password":"**********"})"},
      {R"({"Password" : "x","PIN":"1234","sn":"77"})",
       R"({"Password":"**********","PIN":"**********","sn":"77"})"},
      {R"({"password":""})", R"({"password":""})"},  // empty stays empty
      // A secret of any JSON type is masked whole; null holds nothing.
      {R"({"password":87654321,"sn":"1"})", R"({"password":"**********","sn":"1"})"},
      {R"({"pin": -1.5e3 })", R"({"pin":"**********" })"},
      {R"({"pin":true,"key":null})", R"({"pin":"**********","key":null})"},
      {R"({"keys":["k1",{"a":"]"}],"sn":"2"})", R"({"keys":"**********","sn":"2"})"},
      {R"({"secret":{"pin":"1","x":[1,2]},"password":"p"})",
       R"({"secret":"**********","password":"**********"})"},
      {R"({"token":[1,"\"]",2)", R"({"token":"**********")"},  // cut open inside the array
      {R"({"pin":12)", R"({"pin":"**********")"},
      {"{\"newPin\":\n\t\"9\"}", R"({"newPin":"**********"})"},
      {R"({"oldPassword":"1","newPassword":"2","adminPassword":"3","authCode":"4"})",
       R"({"oldPassword":"**********","newPassword":"**********","adminPassword":"**********","authCode":"**********"})"},
      {R"({"key":"k","keyB64":"k","B64KEY":"k","b64keys":"k","keysB64":"k","priKey":"k"})",
       R"({"key":"**********","keyB64":"**********","B64KEY":"**********","b64keys":"**********","keysB64":"**********","priKey":"**********"})"},
      {R"({"secret":"s","token":"t","appKey":"a","ivB64":"i","keys":"k","userPIN":"u","adminpin":"a"})",
       R"({"secret":"**********","token":"**********","appKey":"**********","ivB64":"**********","keys":"**********","userPIN":"**********","adminpin":"**********"})"},
      // The longest secret key, and one letter more.
      {R"({"servicePassCode":"p","\u0073ervicepasscode":"q","servicePassCodes":"r"})",
       R"({"servicePassCode":"**********","\u0073ervicepasscode":"**********","servicePassCodes":"r"})"},
      // An escape in the sixteenth byte may still spell a key of fifteen letters; an escaped
      // quote is tried as the start of a key too.
      {R"({"servicepasscod\u0065":"p","servicepasscode\u0073":"q","x\"pin":"r"})",
       R"({"servicepasscod\u0065":"**********","servicepasscode\u0073":"q","x\"pin":"**********"})"},
      {R"({"app-key":"a","App-Key":"b","app_key":"c"})",
       R"({"app-key":"**********","App-Key":"**********","app_key":"c"})"},
      {R"({"OLDPIN":"1","Keys":"2","pins":"3","kex":"4","tokem":"5"})",
       R"({"OLDPIN":"**********","Keys":"**********","pins":"3","kex":"4","tokem":"5"})"},
      // Keys that merely contain a secret word are not secret.
      {R"({"pinned":"x","mykey":"y","keyId":"z"})", R"({"pinned":"x","mykey":"y","keyId":"z"})"},
      // Keys written with JSON escapes are the keys the parameter reader sees.
      {R"({"pass\u0077ord":"s3cret"})", R"({"pass\u0077ord":"**********"})"},
      {R"({"\u0050\u0069\u004E":"1234","aut\u0068Code":"a"})",
       R"({"\u0050\u0069\u004E":"**********","aut\u0068Code":"**********"})"},
      {R"({"p\u00efn":"1","pi\n":"2","pi\u006":"3"})",
       R"({"p\u00efn":"1","pi\n":"2","pi\u006":"3"})"},
      // A value that runs to the end of the text: a frame cut short or never closed.
      {R"(1|Login|{"password":"s3c)", R"(1|Login|{"password":"**********")"},
      {R"({"pin":"12\)", R"({"pin":"**********")"},
      {R"({"sn":"1","pin":")", R"({"sn":"1","pin":")"},  // nothing of the value shown
      // Keys across the edge of a sixteen-byte block and past it; a secret word as a value; an
      // escape that spells no key.
      {R"({"sn":"123456","pin":"9"})", R"({"sn":"123456","pin":"**********"})"},
      {R"({"ret":0,"devices":[{"deviceId":"SoftSKF-DEMO","deviceName":"SoftSKF","token":7}]})",
       R"({"ret":0,"devices":[{"deviceId":"SoftSKF-DEMO","deviceName":"SoftSKF","token":"**********"}]})"},
      {R"({"ret":0,"devices":[{"deviceId":"SoftSKF-DEMO","deviceName":"pin"}]})",
       R"({"ret":0,"devices":[{"deviceId":"SoftSKF-DEMO","deviceName":"pin"}]})"},
      {R"({"deviceName":"SoftSKF","x":"a\"pin\":1"})",
       R"({"deviceName":"SoftSKF","x":"a\"pin\":1"})"},
      // Text without JSON stays as it is.
      {"no json here", "no json here"},
      {R"("pin")", R"("pin")"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::Mask(c.in), c.want) << c.in;
}

TEST(LogMask, CarriesSecretReadsKeysAsMaskDoes) {
  struct Case {
    std::string_view in;
    bool secret;
  };
  const Case cases[] = {
      {R"({"sn":"1","PIN" :"2"})", true},
      {R"({"pin"})", false},  // a key without a value
      {R"({"pinned":"1","mykey":"2"})", false},
      {R"({"pass\u0077ord":"s"})", true},
      {R"({"servicepasscod\u0065":"p"})", true},
      {R"({"servicepasscode\u0073":"p"})", false},
      {R"({"sn":"pin","x":1})", false},  // a value that reads like a key
      {R"({"a":"\"","pin":1})", true},   // an escaped quote before the key
      {R"(1|Login|{"servicePassCodes":"p","token)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(log::CarriesSecret(c.in), c.secret) << c.in;
}

TEST(LogMask, LongTextIsCutAndTheCutValueMasked) {
  struct Case {
    std::string in;
    size_t limit;
    std::string want;
  };
  const std::string pin = R"({"pin":"123456789"})";  // 19 bytes
  const Case cases[] = {
      {pin, 19, R"({"pin":"**********"})"},  // at the limit: whole
      {pin, 18, R"({"pin":"**********"…(19 bytes))"},
      {pin, 9, R"({"pin":"**********"…(19 bytes))"},  // one digit shown, still masked
      {pin, 8, R"({"pin":"…(19 bytes))"},             // cut before the value
      {pin, 4, R"({"pi…(19 bytes))"},                 // cut inside the key
      {"ab中文", 4, "ab…(8 bytes)"},                  // never half a character
      {"ab中文", 5, "ab中…(8 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::MaskCut(c.in, c.limit), c.want) << c.in;
}

TEST(LogMask, SixteenMegabyteFrameInLinearTime) {
  // Many secret members and many quotes: the scan must stay linear.
  std::string unit = R"({"pin":"123456","data":"\"quoted\" text","x":1},)";
  std::string big;
  while (big.size() < (16u << 20)) big += unit;
  std::string quotes(16u << 20, '"');
  auto t0 = std::chrono::steady_clock::now();
  std::string masked = log::Mask(big);
  std::string masked_quotes = log::Mask(quotes);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_EQ(masked.find("123456"), std::string::npos);
  EXPECT_EQ(masked_quotes, quotes);
  // Linear work takes about a second even with sanitizers on a loaded machine; a quadratic
  // scan of 16 MB takes hours, so a generous limit still tells them apart.
  EXPECT_LT(ms, 60000);
}

TEST_F(LogTest, LinesBeforeSetLogGoToStandardErrorWithDateAndTime) {
  platform::SetNowForTesting(LocalPoint(2026, 3, 4, 5, 6, 7));
  ::testing::internal::CaptureStderr();
  common::LogInfo("tag", "value", 1, 2);
  common::LogDebug("dbg", "hidden");
  log::SetDebug(true);
  common::LogDebug("dbg", "shown");
  std::string err = testing::support::TakeCapturedStderr();
  EXPECT_EQ(err,
            "2026/03/04 05:06:07 common tag value1 2\n"
            "2026/03/04 05:06:07 common DEBUG dbg shown\n");
}

TEST_F(LogTest, LineBreaksAndControlBytesAreEscaped) {
  platform::SetNowForTesting(LocalPoint(2026, 3, 4, 5, 6, 7));
  ::testing::internal::CaptureStderr();
  // A text that would forge a line of its own, and raw bytes below the blank.
  common::LogInfo("frame", "1|x|{\"a\":\"b\n2026/03/04 05:06:07 forged\r\"}");
  common::LogInfo("bytes",
                  std::string("a\0b\x01\x1f\t\x7f"
                              "c",
                              8),
                  "\xE4\xB8\xAD");
  log::Output(std::source_location::current(), "ends with its own newline\n");
  std::string err = testing::support::TakeCapturedStderr();
  EXPECT_EQ(err,
            "2026/03/04 05:06:07 common frame "
            "1|x|{\"a\":\"b\\n2026/03/04 05:06:07 forged\\r\"}\n"
            "2026/03/04 05:06:07 common bytes a\\x00b\\x01\\x1f\\x09\\x7fc\xE4\xB8\xAD\n"
            "2026/03/04 05:06:07 ends with its own newline\n");
}

// The bytes around both ends of the escaped ranges, at every place of a line longer than a
// few machine words.
TEST_F(LogTest, EachControlByteIsEscapedWhereverItStands) {
  platform::SetNowForTesting(LocalPoint(2026, 3, 4, 5, 6, 7));
  const std::string stamp = "2026/03/04 05:06:07 ";
  struct Case {
    char byte;
    std::string shown;
  };
  const Case cases[] = {{'\0', "\\x00"},   {'\x1f', "\\x1f"}, {' ', " "},       {'~', "~"},
                        {'\x7f', "\\x7f"}, {'\x80', "\x80"},  {'\xff', "\xff"}, {'\n', "\\n"}};
  for (const auto& c : cases) {
    for (size_t at = 0; at < 26; ++at) {
      if (c.byte == '\n' && at == 25) continue;  // a closing newline just ends the line
      std::string text(26, 'x');
      text[at] = c.byte;
      ::testing::internal::CaptureStderr();
      log::Output(std::source_location::current(), text);
      std::string err = testing::support::TakeCapturedStderr();
      EXPECT_EQ(err, stamp + text.substr(0, at) + c.shown + text.substr(at + 1) + "\n")
          << static_cast<int>(static_cast<unsigned char>(c.byte)) << " at " << at;
    }
  }
}

TEST_F(LogTest, UnopenableFileLosesTheLineAndSaysSoOnStandardOutput) {
  std::string dir = TempDir();
  std::string blocker = dir + "/file";
  std::ofstream(blocker) << "x";
  ::testing::internal::CaptureStdout();
  log::SetLog("", "base", blocker + "/log");  // the folder cannot exist under a file
  common::LogInfo("lost");
  log::Flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("open log file " + blocker + "/log/base-"), std::string::npos) << out;
  EXPECT_NE(out.find(" error: "), std::string::npos);
}

TEST_F(LogTest, LinesFromEightThreadsNeverInterleave) {
  std::string dir = TempDir();
  log::SetLog("", "t", dir);
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string payload(100 + t * 50, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) common::LogInfo("thread", t, " ", payload);
    });
  }
  for (auto& th : threads) th.join();
  log::Flush();
  auto text = common::ReadWholeFile(log::CurrentLogFile()->Path());
  ASSERT_TRUE(text);
  std::istringstream in(*text);
  int count = 0;
  std::regex shape(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d log_test\.cpp:\d+: common thread (\d) ([a-h]+))");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (l.find("common thread") == std::string::npos) continue;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l.substr(0, 200);
    int t = std::stoi(m[1]);
    EXPECT_EQ(m[2].str(), std::string(100 + t * 50, static_cast<char>('a' + t)));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

size_t CountOf(const std::string& path, const std::string& what) {
  auto text = common::ReadWholeFile(path);
  if (!text) return 0;
  size_t n = 0;
  for (size_t at = text->find(what); at != std::string::npos; at = text->find(what, at + 1)) ++n;
  return n;
}

// Threads log while the log moves from file to file, each with a prefix of its own: a line
// made under one prefix is in that prefix's file, and no line is lost.
TEST_F(LogTest, LinesMadeDuringASwitchStayWithTheirPrefix) {
  const std::string dir = TempDir();
  constexpr int kFiles = 5;
  auto fileOf = [&](int k) { return dir + "/" + std::to_string(k); };
  log::SetLog("p0 ", "s", fileOf(0));
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        common::LogInfo("switching");
        made.fetch_add(1);
      }
    });
  }
  std::vector<std::string> paths;
  for (int k = 0; k < kFiles; ++k) {
    if (k > 0) log::SetLog("p" + std::to_string(k) + " ", "s", fileOf(k));
    paths.push_back(log::CurrentLogFile()->Path());
    // Until the threads' lines reach this file.
    EXPECT_TRUE(mw::testing::support::Eventually([&] {
      return CountOf(paths.back(), "common switching") >= 50;
    })) << paths.back();
  }
  stop = true;
  for (auto& th : threads) th.join();
  log::Flush();
  size_t lines = 0;
  for (int k = 0; k < kFiles; ++k) {
    auto text = common::ReadWholeFile(paths[k]);
    ASSERT_TRUE(text) << paths[k];
    std::istringstream in(*text);
    const std::string prefix = "p" + std::to_string(k) + " ";
    size_t here = 0;
    for (std::string l; std::getline(in, l);) {
      ASSERT_EQ(l.substr(0, prefix.size()), prefix) << paths[k] << ": " << l;
      here += l.find("common switching") != std::string::npos;
    }
    EXPECT_GE(here, 50u) << paths[k];
    lines += here;
  }
  EXPECT_EQ(lines, static_cast<size_t>(made.load()));
}

TEST_F(LogTest, QueuedLinesReachTheirFileOnTheirOwnAcrossASwitchAndAtExit) {
  std::string dir = TempDir();
  log::SetLog("", "a", dir + "/a");
  common::LogInfo("soon");
  std::string a = log::CurrentLogFile()->Path();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (CountOf(a, "common soon") == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(CountOf(a, "common soon"), 1u) << "the writer thread writes without a flush";

  // Lines made before a switch stay in the file that was current.
  for (int i = 0; i < 5000; ++i) common::LogInfo("before");
  log::SetLog("", "b", dir + "/b");
  common::LogInfo("after");
  log::Flush();
  EXPECT_EQ(CountOf(a, "common before"), 5000u);
  EXPECT_EQ(CountOf(a, "common after"), 0u);
  EXPECT_EQ(CountOf(log::CurrentLogFile()->Path(), "common after"), 1u);

  // What is queued when the process exits is written, here by the exiting thread alone: the
  // forked child has no writer thread. (Its folder is not one that the child's exit removes.)
  // ThreadSanitizer does not let a forked child start threads.
#if !defined(__SANITIZE_THREAD__)
  const std::string c = ::testing::TempDir() + "mwlogexit" + std::to_string(::getpid());
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        log::SetLog("", "c", c);
        for (int i = 0; i < 20000; ++i) common::LogInfo("last", i);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  size_t lines = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(c, ec)) {
    lines += CountOf(e.path().string(), "common last");
  }
  EXPECT_EQ(lines, 20000u);
  std::filesystem::remove_all(c, ec);
#endif
}

// A value whose text logs a line of its own while its line is being made.
struct LoggingValue {
  void AppendTo(std::string& out) const {
    common::LogInfo("inner", "made inside");
    out += "<value>";
  }
};

TEST_F(LogTest, LinesMadeInsideALineAndAfterALongOneStayWhole) {
  platform::SetNowForTesting(LocalPoint(2026, 3, 4, 5, 6, 7));
  ::testing::internal::CaptureStderr();
  common::LogInfo("outer", "a=", LoggingValue{}, "!");
  common::LogInfo("long", std::string(3 * log::kLogTextLimit, 'x'));  // a buffer not kept
  common::LogInfo("mid", std::string(100, 'y'));
  common::LogInfo("short");  // in the kept buffer of the line before: nothing of it left
  std::string err = testing::support::TakeCapturedStderr();
  const std::string stamp = "2026/03/04 05:06:07 ";
  EXPECT_EQ(err, stamp + "common inner made inside\n" + stamp + "common outer a=<value>!\n" +
                     stamp + "common long " + std::string(3 * log::kLogTextLimit, 'x') + "\n" +
                     stamp + "common mid " + std::string(100, 'y') + "\n" + stamp +
                     "common short \n");
}

// Lines of many lengths around the queue's growth, each with bytes to escape at both ends and
// in the middle, one after the other: the queue also grows inside a line's escaped rest.
TEST_F(LogTest, EscapedLinesOfManyLengthsStayWholeAsTheQueueGrows) {
  platform::SetNowForTesting(LocalPoint(2026, 3, 4, 5, 6, 7));
  const std::string stamp = "2026/03/04 05:06:07 ";
  ::testing::internal::CaptureStderr();
  std::string want;
  for (size_t n = 1; n < 3 * 4096; n += 97) {
    std::string text(n, 'x');
    text[0] = '\x01';
    text[n / 2] = '\n';
    text[n - 1] = '\x7f';
    log::Output(std::source_location::current(), text);
    want += stamp;
    for (char c : text) {
      want += c == '\x01' ? "\\x01" : c == '\n' ? "\\n" : c == '\x7f' ? "\\x7f" : std::string(1, c);
    }
    want += "\n";
  }
  std::string err = testing::support::TakeCapturedStderr();
  // Close to a megabyte: where they part is shown, not the texts.
  const auto part = std::mismatch(err.begin(), err.end(), want.begin(), want.end());
  EXPECT_TRUE(err == want) << "sizes " << err.size() << " and " << want.size()
                           << ", first difference at byte " << (part.first - err.begin());
}

}  // namespace
}  // namespace mw::common
