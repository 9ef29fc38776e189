#include "terminal-sdk/link/tcp_link.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/codepage.h"
#include "terminal-sdk/link/frames.h"
#include "terminal-sdk/link/link_test_support.h"
#include "testing/sdkterminal/tcp_peer.h"

namespace sdk {
namespace {

using namespace std::chrono_literals;

class TcpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(link_.Connect("127.0.0.1", peer_.Port(), 5s), 0);
    ASSERT_TRUE(peer_.WaitConnected());
  }
  // Waits for one step that is not empty.
  TcpReply Next() {
    for (int i = 0; i < 250; ++i) {
      TcpReply r = link_.Receive(dir_, log_, 20ms);
      if (r.code != 1) return r;
    }
    return {};
  }
  const std::string dir_ = test::PrivateWorkDir("tcplink-");
  SdkLog log_{dir_ + "/DeviceServer.log"};
  mw::testing::sdkterminal::TcpPeer peer_;
  TcpLink link_;
};

TEST_F(TcpLinkTest, PacketsOfAChineseOrderAsPythonBuildsThem) {
  const std::string order =
      platform::Utf8ToGbk(R"({"WYQDOLV_SignName":"签名 ok","order":3841,"type":"1"})").value();
  const auto want = test::PythonBytesList({
      R"((lambda t: struct.pack(">QQQI", 0x0A88, len(t) + 28, len(t) + 4, len(t)) + t)("{\"WYQDOLV_SignName\":\"\u7b7e\u540d ok\",\"order\":3841,\"type\":\"1\"}".encode("utf-16-be")))",
      R"(struct.pack(">QQQI", 0x0A88, 28, 4, 0))",
  });
  EXPECT_EQ(BuildTcpPacket(order), want[0]);
  EXPECT_EQ(BuildTcpPacket(""), want[1]);
  ASSERT_EQ(link_.Send(BuildTcpPacket(order)), 0);
  EXPECT_EQ(peer_.Received(want[0].size()), want[0]);
}

TEST_F(TcpLinkTest, RepliesWholeSplitAndWithFiles) {
  const std::string reply = platform::Utf8ToGbk(R"({"order":3841,"res":"签字"})").value();
  // The header split in the middle: it is read whole.
  ASSERT_TRUE(peer_.Send(BuildTcpPacket(reply), 10));
  TcpReply r = Next();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, reply);

  const std::string outside = std::filesystem::path(dir_).parent_path();
  const std::string files =
      R"({"filename":["a.txt","5","../x","3","a\\b","3","b.txt",2],"type":"2"})";
  ASSERT_TRUE(peer_.Send(BuildTcpPacket(files) + "hello" + "bad" + "bsl" + "ok", 40));
  r = Next();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.files, (std::vector<std::string>{dir_ + "/a.txt", dir_ + "/b.txt"}));
  EXPECT_EQ(test::ReadFile(dir_ + "/a.txt"), "hello");
  EXPECT_EQ(test::ReadFile(dir_ + "/b.txt"), "ok");
  EXPECT_FALSE(std::filesystem::exists(outside + "/x"));
  EXPECT_NE(test::ReadFile(dir_ + "/DeviceServer.log").find("no plain file name: a\\b"),
            std::string::npos);

  // Text that is no JSON: the step fails, the next packet is read as ever.
  ASSERT_TRUE(peer_.Send(BuildTcpPacket("not json") + BuildTcpPacket("{}")));
  EXPECT_EQ(Next().code, -1);
  r = Next();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "{}");
}

TEST_F(TcpLinkTest, AnOversizedLengthIsRefused) {
  std::string packet = BuildTcpPacket("{}");
  packet[24] = 0x7F;  // about 2 GiB announced
  ASSERT_TRUE(peer_.Send(packet));
  TcpReply r = Next();
  EXPECT_EQ(r.code, -1);
  EXPECT_TRUE(r.broken);
  EXPECT_NE(test::ReadFile(dir_ + "/DeviceServer.log").find("length is too large"),
            std::string::npos);
  // The stream cannot be followed any more: the link shut it down and reads nothing more.
  peer_.Send(BuildTcpPacket("{}"));
  EXPECT_EQ(link_.Receive(dir_, log_, 100ms).code, 1);
  // A file size past the cap is refused the same way.
  ASSERT_EQ(link_.Connect("127.0.0.1", peer_.Port(), 5s), 0);
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return peer_.Accepted() == 2; }));
  ASSERT_TRUE(peer_.Send(BuildTcpPacket(R"({"filename":["a","99999999999"]})")));
  r = Next();
  EXPECT_TRUE(r.broken) << r.code << " " << r.text;
}

TEST_F(TcpLinkTest, ThePeerClosingMidReply) {
  const std::string packet = BuildTcpPacket(R"({"order":3841,"res":"0"})");
  ASSERT_TRUE(peer_.Send(packet.substr(0, 40)));
  std::this_thread::sleep_for(50ms);
  peer_.CloseClient();
  EXPECT_EQ(Next().code, -1);
  EXPECT_NE(test::ReadFile(dir_ + "/DeviceServer.log").find("TCP peer closed the connection"),
            std::string::npos);
  // Later steps wait quietly instead of failing at once, until a new connect.
  EXPECT_EQ(link_.Receive(dir_, log_, 20ms).code, 1);
  EXPECT_EQ(link_.Send(packet), -1);
  EXPECT_EQ(link_.Disconnect(), 0);
  EXPECT_EQ(link_.Disconnect(), -1);
  EXPECT_EQ(link_.Connect("127.0.0.1", peer_.Port(), 5s), 0);
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return peer_.Accepted() == 2; }));
  ASSERT_TRUE(peer_.Send(packet));
  EXPECT_EQ(Next().code, 0);
}

TEST(TcpLink, ConnectFailsWithoutAPeer) {
  TcpLink link;
  EXPECT_EQ(link.Connect("127.0.0.1", 1, 2s), -1);
  EXPECT_EQ(link.Connect("not an address", 80, 2s), -1);
  EXPECT_EQ(link.Send("x"), -1);
}

}  // namespace
}  // namespace sdk
