#include "terminal-sdk/terminal_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/codepage.h"
#include "terminal-sdk/device_test_support.h"
#include "terminal-sdk/export_frame.h"
#include "terminal-sdk/link/frames.h"
#include "testing/sdkterminal/fake_hidapi.h"
#include "testing/sdkterminal/tcp_peer.h"
#include "testing/support/eventually.h"
#include "testing/support/test_env.h"

namespace sdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Frames;
using test::Gbk;
using test::ReadFile;

class TerminalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { mw::testing::sdkterminal::fakehid::Reset(); }
  void TearDown() override { mw::testing::sdkterminal::fakehid::Reset(); }
  std::string Log() const { return ReadFile(folder_ + "/DeviceServer.log"); }
  bool Logged(const std::string& utf8) const { return Log().find(Gbk(utf8)) != std::string::npos; }

  const std::string home_ = mw::testing::support::MakeTestDir("sdkdevice-");
  mw::testing::support::ScopedEnv xdg_{"XDG_DATA_HOME", home_};
  const std::string folder_ = home_ + "/Temp/unit10-demo-dir";
};

TEST_F(TerminalDeviceTest, StartsUpWithItsLogLinesAndTheClockOrder) {
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  TerminalDevice device;
  EXPECT_EQ(device.WorkFolder(), folder_);
  EXPECT_TRUE(device.HidMode());
  EXPECT_FALSE(device.TcpMode());
  EXPECT_EQ(device.MirrorCapturePath(), folder_ + "/temp.jpg");
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  std::vector<std::string> lines;
  const std::string log = Log();
  for (size_t at = 0, nl; (nl = log.find("\r\n", at)) != std::string::npos; at = nl + 2)
    lines.push_back(platform::GbkToUtf8(log.substr(at, nl - at)));
  ASSERT_GE(lines.size(), 4u) << log;
  const std::string stamp = R"(\[ \d{4}:\d\d:\d\d  \d\d:\d\d:\d\d:\d{3} \] \d+  )";
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(stamp + R"(KEL_Unit10_Server_SDK\.dll__Ver：\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d)")))
      << lines[0];
  EXPECT_NE(lines[0].find(device.VersionText()), std::string::npos);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + "日志文件路径：" + folder_)))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + "接收设备数据保存路径：" + folder_)));

  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      frames[0],
      std::regex(R"(\{"UPDate":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","order":3925,"type":"1"\})")))
      << frames[0];
  EXPECT_NE(Log().find("SendOrder_HID -- {\"UPDate\""), std::string::npos);
}

TEST_F(TerminalDeviceTest, TheLogIsEmptiedAtStartOnlyPastItsCap) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::owner_all);
  const std::string path = folder_ + "/DeviceServer.log";
  { std::ofstream(path) << std::string(10'240'001, 'a'); }
  { TerminalDevice device; }
  EXPECT_EQ(Log().rfind("[ ", 0), 0u);
  EXPECT_LT(fs::file_size(path), 4096u);
  fs::remove(path);
  { std::ofstream(path) << std::string(10'240'000, 'a'); }
  { TerminalDevice device; }
  EXPECT_GT(fs::file_size(path), 10'240'000u);
  EXPECT_EQ(Log().substr(0, 10'240'000), std::string(10'240'000, 'a'));
}

TEST_F(TerminalDeviceTest, SendResultsAndTheirLogLines) {
  TerminalDevice device;
  EXPECT_TRUE(Logged("连接设备失败"));
  EXPECT_EQ(device.SendOrder("{}", 1, ""), -1);  // neither link
  EXPECT_EQ(device.SendOrderWithFiles("{}", {}), 0);
  EXPECT_EQ(device.DeviceOnline(), -3);
  EXPECT_TRUE(Logged("设备不在线"));

  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  ASSERT_EQ(device.DeviceOnline(), 0);
  EXPECT_TRUE(device.HidMode());
  const std::string order = Gbk(R"({"WYQDOLV_SignName":"签名","order":3841,"type":"1"})");
  ASSERT_EQ(device.SendOrder(order, 1, ""), 0);
  EXPECT_EQ(Frames().back(), R"({"WYQDOLV_SignName":"签名","order":3841,"type":"1"})");  // UTF-8
  EXPECT_NE(Log().find(Gbk("SendOrder_HID -- ") + order), std::string::npos);

  mw::testing::sdkterminal::fakehid::SetWriteResult(-1);
  EXPECT_EQ(device.SendOrder(order, 1, ""), -4);
  EXPECT_TRUE(Logged("HID传输文件中断"));
  mw::testing::sdkterminal::fakehid::SetWriteResult(INT32_MIN);
  EXPECT_TRUE(device.HidMode());  // the handle is closed, the mode stays
  EXPECT_EQ(device.SendOrder(order, 1, ""), -3);
  EXPECT_TRUE(Logged("HID未初始化"));
  ASSERT_EQ(device.DeviceOnline(), 0);
  EXPECT_EQ(device.SendOrder(order, 2, home_ + "/missing.pdf"), -6);
  EXPECT_TRUE(Logged("HID错误：-6"));
  mw::testing::sdkterminal::fakehid::SetWriteResult(0);
  EXPECT_EQ(device.SendOrder(order, 1, ""), -7);
  EXPECT_TRUE(Logged("HID错误：-7"));
  mw::testing::sdkterminal::fakehid::SetWriteResult(INT32_MIN);
  EXPECT_EQ(device.SendOrderWithFiles(order, {home_ + "/missing.pdf"}), -6);
  EXPECT_TRUE(Logged("发送指令 -- -6"));
  EXPECT_EQ(device.SendClockOrder(), 0);

  device.SetSignImagePath(Gbk("/签名/a.png"));
  EXPECT_EQ(device.SignImagePath(), Gbk("/签名/a.png"));
  EXPECT_TRUE(Logged("签字图片保存路径 -- /签名/a.png"));
  device.SetVideoPath("/v.mp4");
  EXPECT_TRUE(Logged("录像文件保存路径 -- /v.mp4"));

  mw::testing::sdkterminal::fakehid::Unplug(0x22FB, 0x2110);
  EXPECT_EQ(device.DeviceOnline(), -3);
  EXPECT_FALSE(device.HidMode());
  EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(), 0);
}

TEST_F(TerminalDeviceTest, TheReceiveThreadHandsRepliesAndPointsOn) {
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  TerminalDevice device;
  std::mutex mu;
  std::vector<std::string> replies, points;
  device.SetReplyHandler([&](const std::string& t, bool, size_t, int) {
    std::lock_guard lk(mu);
    replies.push_back(t);
    return 0;
  });
  device.SetPointHandler([&](const std::string& t) {
    std::lock_guard lk(mu);
    points.push_back(t);
  });
  const std::string reply = R"({"order":3841,"res":"签名"})";
  mw::testing::sdkterminal::fakehid::Push(0x22FB, 0x2110,
                                          Report(BuildHidFrame(0x11, reply), 0).substr(1) +
                                              Report(BuildHidFrame(0x88, "1,2,3,4;"), 0).substr(1));
  ASSERT_TRUE(mw::testing::support::Eventually([&] {
    std::lock_guard lk(mu);
    return !replies.empty() && !points.empty();
  }));
  std::lock_guard lk(mu);
  EXPECT_EQ(replies, (std::vector<std::string>{Gbk(reply)}));  // in the callers' code page
  EXPECT_EQ(points, (std::vector<std::string>{"1,2,3,4;"}));
}

TEST_F(TerminalDeviceTest, UnloadingEndsAFileReceptionThatWaits) {
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  auto device = std::make_unique<TerminalDevice>();
  // A reply that announces a file whose reports never come.
  mw::testing::sdkterminal::fakehid::Push(
      0x22FB, 0x2110,
      Report(BuildHidFrame(0x11, R"({"filename":["a.png","100"],"type":"2"})"), 0).substr(1));
  ASSERT_TRUE(mw::testing::support::Eventually(
      [] { return mw::testing::sdkterminal::fakehid::Record().size() == 1; }));
  std::this_thread::sleep_for(100ms);  // the receive thread is waiting for the file now
  const auto start = std::chrono::steady_clock::now();
  device.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(TerminalDeviceTest, OverTcpAndOverBothLinks) {
  TerminalDevice device;
  mw::testing::sdkterminal::TcpPeer peer;
  std::mutex mu;
  std::vector<std::string> replies;
  device.SetReplyHandler([&](const std::string& t, bool, size_t, int) {
    std::lock_guard lk(mu);
    replies.push_back(t);
    return 0;
  });
  ASSERT_EQ(device.TcpConnect("127.0.0.1", peer.Port()), 0);
  EXPECT_TRUE(device.TcpMode());
  EXPECT_FALSE(device.HidMode());
  const std::string order = Gbk(R"({"WYQDOLV_SignName":"签名","order":3841,"type":"1"})");
  ASSERT_EQ(device.SendOrder(order, 1, ""), 0);
  const std::string packet = BuildTcpPacket(order);
  EXPECT_EQ(peer.Received(packet.size()), packet);
  EXPECT_TRUE(Logged(R"(SendOrder_TCP -- {"WYQDOLV_SignName":"签名","order":3841,"type":"1"})"));

  const std::string reply = Gbk(R"({"filename":["sign.png","3"],"order":3841,"res":"签名"})");
  ASSERT_TRUE(peer.Send(BuildTcpPacket(reply) + "PNG"));
  ASSERT_TRUE(mw::testing::support::Eventually([&] {
    std::lock_guard lk(mu);
    return !replies.empty();
  }));
  EXPECT_EQ(replies[0], reply);
  EXPECT_EQ(device.LastSavedPath(), folder_ + "/sign.png");
  EXPECT_EQ(ReadFile(folder_ + "/sign.png"), "PNG");

  // A terminal on USB opened in TCP mode: orders go over both links.
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  EXPECT_EQ(device.DeviceOnline(), 0);  // TCP mode: HID is not looked at
  EXPECT_FALSE(device.HidMode());
  ASSERT_EQ(device.OpenTerminal(), 0);
  EXPECT_TRUE(device.HidMode() && device.TcpMode());
  mw::testing::sdkterminal::fakehid::ClearRecord();
  ASSERT_EQ(device.SendOrder(order, 1, ""), 0);
  EXPECT_EQ(Frames().size(), 1u);
  EXPECT_EQ(peer.Received(2 * packet.size()), packet + packet);

  EXPECT_EQ(device.TcpDisconnect(), 0);
  EXPECT_TRUE(Logged("断开TCP成功"));
  EXPECT_FALSE(device.HidMode() || device.TcpMode());
  EXPECT_EQ(device.TcpDisconnect(), -1);
  EXPECT_EQ(device.SendOrder(order, 1, ""), -1);
}

// Eight callers send while the terminal is unplugged and plugged back: the sends are
// serialised, so no frame's reports are mixed with another's on one handle.
TEST_F(TerminalDeviceTest, ConcurrentSendersWhileTheTerminalComesAndGoes) {
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  TerminalDevice device;
  std::atomic<bool> done{false};
  std::thread plugger([&] {
    while (!done) {
      mw::testing::sdkterminal::fakehid::Unplug(0x22FB, 0x2110);
      std::this_thread::sleep_for(2ms);
      mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
      std::this_thread::sleep_for(5ms);
    }
  });
  std::set<std::string> sent;
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    std::string text = "{\"t\":\"" + std::string(1200, static_cast<char>('a' + t)) + "\"}";
    sent.insert(text);
    senders.emplace_back([&device, text] {
      for (int i = 0; i < 40; ++i) {
        if (device.DeviceOnline() == 0) device.SendOrder(text, 1, "");
      }
    });
  }
  for (auto& s : senders) s.join();
  done = true;
  plugger.join();

  std::map<int, std::vector<std::string>> byHandle;
  for (const auto& w : mw::testing::sdkterminal::fakehid::Record())
    byHandle[w.handle].push_back(w.report.substr(1));
  size_t whole = 0;
  for (const auto& [handle, bodies] : byHandle) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      if (static_cast<unsigned char>(bodies[i][0]) != 0xA4) continue;
      // The reports after a frame's first belong to it, or the handle died.
      const size_t length = ReadBe32(reinterpret_cast<const unsigned char*>(bodies[i].data()) + 2);
      const size_t reports = ReportCount(8 + length, 1);
      std::string frame = bodies[i].substr(8);
      size_t j = i + 1;
      for (; j < bodies.size() && j < i + reports; ++j) {
        ASSERT_NE(static_cast<unsigned char>(bodies[j][0]), 0xA4) << "reports mixed";
        frame += bodies[j];
      }
      if (j == i + reports && reports == 3) {
        EXPECT_EQ(sent.count(frame.substr(0, length)), 1u);
        ++whole;
      }
    }
  }
  EXPECT_GT(whole, 0u);
}

TEST(TerminalDeviceInstance, OnePerProcess) {
  const std::string home = mw::testing::support::MakeTestDir("sdkinstance-");
  mw::testing::support::ScopedEnv xdg("XDG_DATA_HOME", home);
  std::vector<std::thread> threads;
  std::vector<TerminalDevice*> seen(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { seen[i] = &TerminalDevice::Instance(); });
  for (auto& t : threads) t.join();
  for (auto* d : seen) EXPECT_EQ(d, seen[0]);
  EXPECT_EQ(seen[0]->WorkFolder(), home + "/Temp/unit10-demo-dir");
  // The exports' way to it, with its receive side.
  EXPECT_EQ(EnsureTerminalDevice(), seen[0]);
  EXPECT_EQ(EnsureTerminalDevice(), seen[0]);
  EXPECT_NE(ProcessReplies(), nullptr);
}

}  // namespace
}  // namespace sdk
