#include "terminal-sdk/link/hid_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "terminal-sdk/link/frames.h"
#include "terminal-sdk/link/link_test_support.h"
#include "testing/sdkterminal/fake_hidapi.h"
#include "testing/support/eventually.h"

namespace sdk {
namespace {

namespace fs = std::filesystem;
using test::PythonFileReports;
using test::PythonFrameReports;

std::string Written() {
  std::string all;
  for (const auto& w : mw::testing::sdkterminal::fakehid::Record()) all += w.report;
  return all;
}

class HidLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { mw::testing::sdkterminal::fakehid::Reset(); }
  void TearDown() override { mw::testing::sdkterminal::fakehid::Reset(); }
  const std::string dir_ = test::PrivateWorkDir("hidlink-");
};

TEST_F(HidLinkTest, TheFirstListedPairWinsAndNoHandleLeaks) {
  {
    HidLink link(dir_);
    EXPECT_EQ(link.OpenTerminal(), -3);
    mw::testing::sdkterminal::fakehid::Plug(0x0416, 0x6695);
    mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2111);
    ASSERT_EQ(link.OpenTerminal(), 0);
    EXPECT_EQ(link.VendorId(), 0x22FBu);
    EXPECT_EQ(link.ProductId(), 0x2111u);
    ASSERT_EQ(link.OpenTerminal(), 0);  // still there: the same handle
    EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(), 1);

    mw::testing::sdkterminal::fakehid::Unplug(0x22FB, 0x2111);
    ASSERT_EQ(link.OpenTerminal(), 0);
    EXPECT_EQ(link.VendorId(), 0x0416u);
    EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(), 1);

    for (int i = 0; i < 3; ++i) {
      mw::testing::sdkterminal::fakehid::Unplug(0x0416, 0x6695);
      EXPECT_EQ(link.OpenTerminal(), -3);
      EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(), 0);
      mw::testing::sdkterminal::fakehid::Plug(0x0416, 0x6695);
      EXPECT_EQ(link.OpenTerminal(), 0);
      EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(), 1);
    }
    EXPECT_EQ(link.CloseTerminal(), 0);
    EXPECT_EQ(link.CloseTerminal(), -3);
    EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(), 0);
    EXPECT_EQ(link.OpenTerminal(), 0);
  }
  EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(), 0);  // the link closes what it holds
}

TEST_F(HidLinkTest, FramesAndFileBlocksAsTheLayoutGivesThem) {
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  HidLink link(dir_);
  ASSERT_EQ(link.OpenTerminal(), 0);
  struct Case {
    std::string text;
    std::string python;
    size_t reports;
  };
  const Case cases[] = {
      {std::string(504, 'x'), R"(b"x" * 504)", 1},
      {std::string(505, 'x'), R"(b"x" * 505)", 2},
      {"", R"(b"")", 1},
      {"{\"a\":\"签名\"}", R"("{\"a\":\"\u7b7e\u540d\"}".encode("utf-8"))", 1},
  };
  std::vector<std::string> exprs;
  for (const auto& c : cases) exprs.push_back(PythonFrameReports(c.python));
  const std::string file = dir_ + "/doc.pdf";
  { std::ofstream(file, std::ios::binary) << test::Pattern(1000); }
  const std::string empty = dir_ + "/empty.pdf";
  { std::ofstream(empty, std::ios::binary); }
  exprs.push_back(PythonFrameReports(R"(b"{}")") + " + " +
                  PythonFileReports(test::PythonPattern(1000)));
  exprs.push_back(PythonFrameReports(R"(b"{}")") + " + " +
                  PythonFileReports(test::PythonPattern(1000)) + " * 2");
  const auto want = test::PythonBytesList(exprs);

  for (size_t i = 0; i < std::size(cases); ++i) {
    mw::testing::sdkterminal::fakehid::ClearRecord();
    ASSERT_EQ(link.SendOrder(cases[i].text, 1, ""), 0);
    EXPECT_EQ(mw::testing::sdkterminal::fakehid::Record().size(), cases[i].reports);
    EXPECT_EQ(Written(), want[i]) << cases[i].python;
  }
  // 505 bytes: the second report holds one payload byte and 511 zero bytes.
  mw::testing::sdkterminal::fakehid::ClearRecord();
  ASSERT_EQ(link.SendOrder(std::string(505, 'x'), 1, ""), 0);
  EXPECT_EQ(mw::testing::sdkterminal::fakehid::Record()[1].report,
            std::string("\0x", 2) + std::string(511, '\0'));

  mw::testing::sdkterminal::fakehid::ClearRecord();
  ASSERT_EQ(link.SendOrder("{}", 2, file), 0);
  EXPECT_EQ(Written(), want[4]);
  mw::testing::sdkterminal::fakehid::ClearRecord();
  ASSERT_EQ(link.SendOrder("{}", 2, empty), 0);
  EXPECT_EQ(mw::testing::sdkterminal::fakehid::Record().size(), 1u);  // no report after the frame
  mw::testing::sdkterminal::fakehid::ClearRecord();
  ASSERT_EQ(link.SendOrderWithFiles("{}", {file, empty, file}), 0);
  EXPECT_EQ(Written(), want[5]);
}

TEST_F(HidLinkTest, FailuresGiveTheirCodes) {
  HidLink link(dir_);
  EXPECT_EQ(link.SendOrder("{}", 1, ""), -3);  // no terminal open
  EXPECT_EQ(link.SendOrderWithFiles("{}", {}), -3);
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  ASSERT_EQ(link.OpenTerminal(), 0);
  EXPECT_EQ(link.SendOrder("{}", 2, dir_ + "/missing.pdf"), -6);
  mw::testing::sdkterminal::fakehid::SetWriteResult(0);
  EXPECT_EQ(link.SendOrder("{}", 1, ""), -7);
  mw::testing::sdkterminal::fakehid::SetWriteResult(-1);
  EXPECT_EQ(link.SendOrder("{}", 1, ""), -4);
  EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(),
            0);  // a failed write closes the handle
  mw::testing::sdkterminal::fakehid::SetWriteResult(INT32_MIN);
  EXPECT_EQ(link.SendOrder("{}", 1, ""), -3);
  ASSERT_EQ(link.OpenTerminal(), 0);
  EXPECT_EQ(link.SendOrder("{}", 1, ""), 0);
  const std::string log = test::ReadFile(dir_ + "/DeviceServer.log");
  EXPECT_NE(log.find("HID \xB3\xF5\xCA\xBC\xBB\xAF\xCA\xA7\xB0\xDC"),
            std::string::npos);  // HID 初始化失败
  EXPECT_NE(log.find("\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC:"),
            std::string::npos);  // 打开文件失败:
  EXPECT_NE(log.find(dir_ + "/missing.pdf"), std::string::npos);
}

TEST_F(HidLinkTest, AZeroLengthFrameStopsAFileBeingSent) {
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  HidLink link(dir_);
  ASSERT_EQ(link.OpenTerminal(), 0);
  // The file comes through a pipe, so the test decides when the sender gets its second block:
  // only once the terminal's zero-length answer to the order has been read.
  const std::string file = dir_ + "/big.fifo";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  mw::testing::sdkterminal::fakehid::Script(3862, Report(BuildHidFrame(0x11, ""), 0).substr(1));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      link.Receive();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  std::thread feeder([&] {
    // A sender that stopped after the first block has closed the pipe: EPIPE, not SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string block(512, 'b');
    if (::write(fd, block.data(), block.size()) == 512 && mw::testing::support::Eventually([] {
          return !mw::testing::sdkterminal::fakehid::Record().empty() &&
                 mw::testing::sdkterminal::fakehid::ScriptedBodiesTaken(0x22FB, 0x2110);
        })) {
      const ssize_t second = ::write(fd, block.data(), block.size());
      (void)second;
    }
    ::close(fd);
  });
  EXPECT_EQ(link.SendOrder(R"({"order":3862})", 2, file), 0);
  feeder.join();
  done = true;
  reader.join();
  // The order's frame and at most the first block: the block after the answer stays unsent.
  EXPECT_LE(mw::testing::sdkterminal::fakehid::Record().size(), 2u);
}

TEST_F(HidLinkTest, ReceivedFilesLandInTheFolderUnderPlainNamesOnly) {
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  HidLink link(dir_);
  ASSERT_EQ(link.OpenTerminal(), 0);
  // The folder around the work folder holds a sentinel that "../x" would hit.
  const std::string outside = fs::path(dir_).parent_path();
  { std::ofstream(outside + "/x") << "sentinel"; }
  fs::create_directory(dir_ + "/sign.png");  // sign.png cannot be written: sign1.png is
  fs::create_directory(dir_ + "/sign");
  const std::string reply = R"({"filename":["sign.png","5","sign","2","../x","3",")" + outside +
                            R"(/x","3","a\\b","3","xml.xml","4"],"order":3841,"type":"2"})";
  std::string bodies = Report(BuildHidFrame(0x11, reply), 0).substr(1);
  for (const char* content : {"PNG!!", "ab", "bad", "abs", "bsl", "<a/>"})
    bodies += std::string(content) + std::string(512 - std::strlen(content), '\0');
  mw::testing::sdkterminal::fakehid::Push(0x22FB, 0x2110, bodies);
  HidReceiver::Step step;
  ASSERT_TRUE(mw::testing::support::Eventually([&] {
    step = link.Receive();
    return !step.text.empty();
  }));
  EXPECT_EQ(step.text, reply);
  EXPECT_EQ(step.fileResults, (std::vector<int>{0, 0, -6, -6, -6, 0}));
  EXPECT_EQ(test::ReadFile(dir_ + "/sign1.png"), "PNG!!");
  EXPECT_EQ(test::ReadFile(dir_ + "/sign1."), "ab");
  EXPECT_EQ(test::ReadFile(dir_ + "/xml.xml"), "<a/>");
  EXPECT_EQ(test::ReadFile(outside + "/x"), "sentinel");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DeviceServer.log", "sign", "sign.png", "sign1.",
                                             "sign1.png", "xml.xml"}));
  const std::string log = test::ReadFile(dir_ + "/DeviceServer.log");
  EXPECT_NE(log.find("no plain file name: ../x"), std::string::npos);
  EXPECT_NE(log.find("\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xA3\xBA" + dir_ + "/sign1.png 5"),
            std::string::npos);  // 写入文件：
}

}  // namespace
}  // namespace sdk
