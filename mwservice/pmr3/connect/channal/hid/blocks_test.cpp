#include "mwservice/pmr3/connect/channal/hid/blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mwservice/common/base64.h"

namespace mw::pmr3::connect::channal::hid {
namespace {

using channal::BufferSource;

std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return s;
}

std::vector<Block> CutAll(const std::string& json, std::vector<std::string> files) {
  std::vector<std::shared_ptr<channal::Source>> sources;
  for (auto& f : files) sources.push_back(std::make_shared<BufferSource>(f));
  BlockCutter cutter(json, sources);
  std::vector<Block> blocks;
  for (;;) {
    auto b = cutter.Next();
    EXPECT_TRUE(b) << b.error();
    if (!b || !*b) break;
    blocks.push_back(**b);
  }
  return blocks;
}

// A source that hands out its bytes a few at a time, as a pipe may.
class TricklingSource : public channal::Source {
 public:
  explicit TricklingSource(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    size_t n = std::min({buf.size(), data_.size() - pos_, size_t{100}});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

class FailingSource : public channal::Source {
 public:
  Result<size_t> Read(std::span<uint8_t>) override { return Fail("disk gone"); }
};

TEST(HidBlocks, CutsHeaderJsonAndFilesIntoZeroFilledBlocks) {
  // 8 + 100 bytes of header and JSON, then 3000 bytes: 916 ride in the first block.
  std::string json(100, ' ');
  std::string file = Bytes(3000, 1);
  auto blocks = CutAll(json, {file});
  ASSERT_EQ(blocks.size(), 4u);
  std::string stream;
  for (auto& b : blocks) stream.append(reinterpret_cast<const char*>(b.data()), b.size());
  EXPECT_EQ(stream.substr(0, 8), std::string("$$$$\x64\0\0\0", 8));
  EXPECT_EQ(stream.substr(108, 3000), file);
  EXPECT_EQ(stream.substr(3108), std::string(988, '\0'));

  // Exactly two blocks' worth: no fill and no third block.
  EXPECT_EQ(CutAll(std::string(40, 'j'), {Bytes(1000, 2), Bytes(1000, 3)}).size(), 2u);
  // No files: ceil((8 + n) / 1024).
  EXPECT_EQ(CutAll(std::string(1016, 'j'), {}).size(), 1u);
  EXPECT_EQ(CutAll(std::string(1017, 'j'), {}).size(), 2u);
}

TEST(HidBlocks, ShortReadsDoNotEndASourceAndReadErrorsFail) {
  std::string file = Bytes(2500, 4);
  std::vector<std::shared_ptr<channal::Source>> sources{std::make_shared<TricklingSource>(file)};
  BlockCutter cutter("{}", sources);
  std::string stream;
  while (auto b = cutter.Next()) {
    if (!*b) break;
    stream.append(reinterpret_cast<const char*>((*b)->data()), (*b)->size());
  }
  EXPECT_EQ(stream.size(), 3072u);
  EXPECT_EQ(stream.substr(10, 2500), file);

  BlockCutter failing("{}", {std::make_shared<FailingSource>()});
  auto b = failing.Next();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().What(), "disk gone");
}

// A response that records the calls a reader makes.
struct Recorder : channal::ResponseMessage {
  std::vector<int64_t> sizes;
  std::string wantMd5;
  bool refuse = false;
  int setContentCalls = 0;
  std::string json;
  std::vector<std::string> md5s;
  std::vector<std::shared_ptr<channal::BufferSink>> sinks;

  bool CompleteFile(int32_t, const std::string& md5) override {
    md5s.push_back(md5);
    return wantMd5.empty() || md5 == wantMd5;
  }
  Result<channal::AttachSinks> GetAttachFiles() override {
    channal::AttachSinks out;
    for (auto s : sizes) {
      sinks.push_back(std::make_shared<channal::BufferSink>());
      out.sizes.push_back(s);
      out.sinks.push_back(sinks.back());
    }
    return out;
  }
  Status SetContent(std::string_view j) override {
    ++setContentCalls;
    json = j;
    if (refuse) return Fail("PMR返回错误，错误号为:7");
    return {};
  }
};

TEST(HidBlocks, ReassemblesAFileOverSeveralBlocksAndChecksItsMd5Last) {
  std::string file = Bytes(3000, 5);
  auto md5 = common::Base64Encode(crypto::Digest(crypto::Hash::MD5, crypto::AsBytes(file)));
  ASSERT_EQ(md5.size(), 24u);
  auto blocks = CutAll(R"({"OpCode":9,"Length":3000})", {file});
  Recorder r;
  r.sizes = {3000};
  r.wantMd5 = md5;
  BlockReader reader(r);
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto step = reader.NextBlock(blocks[i]);
    ASSERT_TRUE(step) << step.error();
    EXPECT_EQ(*step, i + 1 == blocks.size());
    EXPECT_EQ(r.md5s.empty(), i + 1 < blocks.size()) << "the digest comes after the last byte";
  }
  EXPECT_EQ(r.sinks[0]->Data(), file);
  EXPECT_EQ(r.md5s, std::vector<std::string>{md5});
}

TEST(HidBlocks, ReaderFailures) {
  struct Case {
    const char* name;
    std::string first;  // the first block's leading bytes
    std::vector<int64_t> sizes;
    bool refuse;
    std::string wantMd5;
    std::string error;
    int setContentCalls;
  };
  std::string ok = std::string("$$$$\x02\0\0\0", 8) + "{}";
  std::vector<Case> cases = {
      {"marker", std::string("$$#$\x02\0\0\0{}", 10), {}, false, "", channal::kErrMarker, 0},
      {"length past the cap",
       std::string("$$$$\x01\0\0\x02", 8),
       {},
       false,
       "",
       channal::kErrContentTooLong,
       0},
      {"refusing SetContent", ok, {4}, true, "", "PMR返回错误，错误号为:7", 1},
      {"negative size", ok, {-1}, false, "", channal::kErrFileSize, 1},
      {"md5", ok, {4}, false, "AAAAAAAAAAAAAAAAAAAAAA==", channal::kErrMd5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block block{};
    std::copy(c.first.begin(), c.first.end(), block.begin());
    Recorder r;
    r.sizes = c.sizes;
    r.refuse = c.refuse;
    r.wantMd5 = c.wantMd5;
    BlockReader reader(r);
    auto step = reader.NextBlock(block);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().What(), c.error);
    EXPECT_EQ(r.setContentCalls, c.setContentCalls);
  }

  // A JSON length of 0 completes with the first block; there is nothing to decode.
  Block empty{};
  std::copy_n("$$$$", 4, empty.begin());
  Recorder r;
  BlockReader reader(r);
  auto step = reader.NextBlock(empty);
  ASSERT_TRUE(step);
  EXPECT_TRUE(*step);
  EXPECT_EQ(r.setContentCalls, 0);
}

}  // namespace
}  // namespace mw::pmr3::connect::channal::hid
