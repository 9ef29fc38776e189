#include "terminal-sdk/link/hid_receiver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/link/frames.h"

namespace sdk {
namespace {

// The report bodies (512 bytes each) of a frame as the terminal sends it.
std::vector<std::string> Bodies(uint8_t type, const std::string& payload) {
  const std::string frame = BuildHidFrame(type, payload);
  std::vector<std::string> out;
  for (size_t i = 0; i < ReportCount(frame.size(), 1); ++i)
    out.push_back(Report(frame, i).substr(1));
  return out;
}

HidReceiver::Step Take(HidReceiver& r, const std::string& body) {
  return r.Take(reinterpret_cast<const unsigned char*>(body.data()), body.size());
}

// A JSON reply of exactly n bytes.
std::string ReplyOf(size_t n) {
  std::string head = R"({"order":3841,"res":"0","pad":")";
  std::string tail = R"("})";
  return head + std::string(n - head.size() - tail.size(), 'p') + tail;
}

TEST(HidReceiver, RepliesInOneReportOrAssembledFromMore) {
  HidReceiver r;
  EXPECT_EQ(Take(r, Bodies(0x11, ReplyOf(504))[0]).text, ReplyOf(504));

  auto two = Bodies(0x11, ReplyOf(505));
  ASSERT_EQ(two.size(), 2u);
  auto first = Take(r, two[0]);
  EXPECT_EQ(first.text, ReplyOf(505).substr(0, 504));  // incomplete: not a reply yet
  EXPECT_EQ(Take(r, two[1]).text, ReplyOf(505));
  // A stray report after the reply does not hand it on a second time.
  EXPECT_NE(Take(r, two[1]).text, ReplyOf(505));

  auto three = Bodies(0x11, ReplyOf(1100));
  ASSERT_EQ(three.size(), 3u);
  Take(r, three[0]);
  EXPECT_EQ(Take(r, three[1]).text, ReplyOf(1100).substr(0, 1016));
  EXPECT_EQ(Take(r, three[2]).text, ReplyOf(1100));
}

TEST(HidReceiver, ShortZeroPointAndOddFrames) {
  HidReceiver r;
  EXPECT_EQ(Take(r, Bodies(0x11, "12345678")[0]).text, "");   // 8 bytes or fewer
  EXPECT_EQ(Take(r, Bodies(0x12, ReplyOf(40))[0]).text, "");  // not an order frame

  r.abortFlag = 0;
  auto zero = Take(r, Bodies(0x11, "")[0]);
  EXPECT_EQ(zero.text, "-1");
  EXPECT_EQ(r.abortFlag, 1);

  // A point frame never spans reports: a longer length is cut to the first report's bytes.
  std::string points(1000, '1');
  auto p = Take(r, Bodies(0x88, points)[0]);
  EXPECT_TRUE(p.point);
  EXPECT_EQ(p.text, points.substr(0, 504));
  EXPECT_EQ(r.pointFrame, 1);
  EXPECT_FALSE(Take(r, Bodies(0x11, ReplyOf(100))[0]).point);
  EXPECT_EQ(r.pointFrame, 0);

  // The check byte and the end marker are not looked at.
  std::string bad = Bodies(0x11, ReplyOf(100))[0];
  bad[6] = static_cast<char>(bad[6] ^ 0x5A);
  bad[7] = 0;
  EXPECT_EQ(Take(r, bad).text, ReplyOf(100));

  // A short read is a body padded with zeros.
  const std::string shortRead = std::string("\xA4\x11\0\0\0\x0A\0\xB5", 8) + R"({"a":"12"})";
  EXPECT_EQ(Take(r, shortRead).text, R"({"a":"12"})");

  // A length past the largest file is not assembled.
  std::string huge = Bodies(0x11, ReplyOf(100))[0];
  huge[2] = 0x7F;
  EXPECT_EQ(Take(r, huge).text, "");
  EXPECT_EQ(Take(r, std::string(512, 'z')).text, std::string(504, 'z'));
}

struct Feed {
  std::deque<std::string> bodies;
  std::vector<std::pair<std::string, std::string>> stored;
  HidReceiver::ReadBody Read() {
    return [this](unsigned char* b) {
      if (bodies.empty()) return 0;
      std::string body = bodies.front();
      bodies.pop_front();
      std::memcpy(b, body.data(), body.size());
      return static_cast<int>(body.size());
    };
  }
  HidReceiver::StoreFile Store() {
    return [this](const std::string& name, std::string_view bytes) {
      stored.emplace_back(name, std::string(bytes));
      return 0;
    };
  }
};

TEST(HidReceiver, FilesAnnouncedByTheReply) {
  HidReceiver r;
  r.SetFileTimeout(std::chrono::milliseconds(200));
  Feed feed;
  std::string a(600, 'a'), b(10, 'b');
  feed.bodies = {a.substr(0, 512), a.substr(512) + std::string(424, '\0'),
                 b + std::string(502, '\0')};
  auto step =
      Take(r, Bodies(0x11, R"({"filename":["sign.png","600","sign.xml",10],"type":"2"})")[0]);
  ASSERT_EQ(step.files.size(), 2u);
  r.ReceiveFiles(step, feed.Read(), feed.Store());
  ASSERT_EQ(feed.stored.size(), 2u);
  EXPECT_EQ(feed.stored[0], std::pair(std::string("sign.png"), a));
  EXPECT_EQ(feed.stored[1], std::pair(std::string("sign.xml"), b));
  EXPECT_EQ(step.fileResults, (std::vector<int>{0, 0}));

  // Type "3" alone: one picture of "size" bytes, always stemp.jpg; an odd last entry is no pair.
  feed.stored.clear();
  feed.bodies = {std::string(512, 'j')};
  step = Take(r, Bodies(0x11, R"({"filename":["x"],"size":5,"type":"3"})")[0]);
  r.ReceiveFiles(step, feed.Read(), feed.Store());
  ASSERT_EQ(feed.stored.size(), 1u);
  EXPECT_EQ(feed.stored[0], std::pair(std::string("stemp.jpg"), std::string(5, 'j')));

  // No report for the time limit: the reception fails.
  step = Take(r, Bodies(0x11, R"({"filename":["late.png","100"],"type":"2"})")[0]);
  r.ReceiveFiles(step, feed.Read(), feed.Store());
  EXPECT_EQ(step.fileResults, (std::vector<int>{-4}));
  EXPECT_EQ(feed.stored.size(), 1u);

  // The link gone in the middle: the file is cut, nothing more is read.
  step = Take(r, Bodies(0x11, R"({"filename":["gone.png","600"],"type":"2"})")[0]);
  int reads = 0;
  r.ReceiveFiles(
      step, [&](unsigned char*) { return ++reads == 1 ? 512 : -1; }, feed.Store());
  EXPECT_EQ(step.fileResults, (std::vector<int>{-4}));
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(feed.stored.size(), 1u);
}

// A file past the size cap is not kept, but its reports are read to its end, so that what
// follows it is a frame again.
TEST(HidReceiver, AFilePastTheCapIsSkippedWhole) {
  HidReceiver r;
  r.SetFileTimeout(std::chrono::milliseconds(200));
  const long long size = kMaxPeerFileSize + 1;
  const size_t blocks = static_cast<size_t>((size + 511) / 512);
  size_t served = 0;
  const std::string after = Bodies(0x11, R"({"order":3872,"type":"1"})")[0];
  std::vector<std::pair<std::string, std::string>> stored;
  auto step = Take(r, Bodies(0x11, R"({"filename":["big.mp4",")" + std::to_string(size) +
                                       R"(","small.jpg","3"],"type":"2"})")[0]);
  r.ReceiveFiles(
      step,
      [&](unsigned char* b) {
        std::memset(b, served < blocks ? 'v' : 's', 512);
        ++served;
        return 512;
      },
      [&](const std::string& name, std::string_view bytes) {
        stored.emplace_back(name, std::string(bytes));
        return 0;
      });
  EXPECT_EQ(step.fileResults, (std::vector<int>{-4, 0}));
  EXPECT_EQ(served, blocks + 1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], std::pair(std::string("small.jpg"), std::string("sss")));
  EXPECT_EQ(Take(r, after).text, R"({"order":3872,"type":"1"})");
}

TEST(HidReceiver, FilesOfAnAssembledReply) {
  HidReceiver r;
  Feed feed;
  std::string list =
      R"({"filename":["v.mp4","3"],"pad":")" + std::string(600, 'p') + R"(","type":"3"})";
  auto bodies = Bodies(0x11, list);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(Take(r, bodies[0]).files.empty());
  auto step = Take(r, bodies[1]);
  ASSERT_EQ(step.files.size(), 1u);
  feed.bodies = {"xyz" + std::string(509, '\0')};
  r.ReceiveFiles(step, feed.Read(), feed.Store());
  ASSERT_EQ(feed.stored.size(), 1u);
  EXPECT_EQ(feed.stored[0].second, "xyz");
}

}  // namespace
}  // namespace sdk
