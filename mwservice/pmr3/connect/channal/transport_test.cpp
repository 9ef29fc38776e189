// The frame as both transports carry it, against the fake terminal: over adb-forwarded
// TCP and over HID blocks through the test build of the vendor library.

#include <gtest/gtest.h>

#include <fstream>

#include "mwservice/pmr3/connect/channal/adb/adb_util.h"
#include "mwservice/pmr3/connect/channal/adb/channal_adb.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "testing/support/eventually.h"
#include "testing/support/shell.h"

namespace mw::pmr3::connect::channal {
namespace {

using mw::testing::pmr3terminal::Reply;
using testing::LinkRig;
using testing::Pattern;
using testing::TestRequest;
using testing::TestResponse;

// One transport against the fake terminal.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Channal& Channel() = 0;
  virtual std::string Md5Text(const std::string& bytes) = 0;
  LinkRig rig;
};

class AdbTransport : public Transport {
 public:
  AdbTransport() {
    ch_.LocalPort = testing::FreePort();
    ch_.RemotePort = 20004;
    ch_.Url = "127.0.0.1:" + std::to_string(ch_.LocalPort);
    ch_.RetryPause = std::chrono::milliseconds(20);
    EXPECT_TRUE(adb::StartAdbForward(ch_.LocalPort, ch_.RemotePort));
    EXPECT_TRUE(
        mw::testing::support::Eventually([&] { return !rig.terminal->Forwards().empty(); }));
  }
  Channal& Channel() override { return ch_; }
  std::string Md5Text(const std::string& b) override {
    return mw::testing::pmr3terminal::Md5Hex(b);
  }

 private:
  adb::ChannalAdb ch_;
};

class HidTransport : public Transport {
 public:
  HidTransport()
      : env_("WYQHID_SOCKET", rig.terminal->HidSocket()), connector_(lib_, WYQHID_SOCKET_LIB) {
    connector_.Start();
  }
  Channal& Channel() override { return ch_; }
  std::string Md5Text(const std::string& b) override {
    return mw::testing::pmr3terminal::Md5B64(b);
  }

 private:
  mw::testing::support::ScopedEnv env_;
  hid::vx::HidVxLibrary lib_;
  hid::HidConnector connector_;
  hid::ChannalHidVX ch_{connector_};
};

class Frames : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "adb") {
      t_ = std::make_unique<AdbTransport>();
    } else {
      t_ = std::make_unique<HidTransport>();
    }
  }
  mw::testing::pmr3terminal::Terminal& Term() { return *t_->rig.terminal; }
  std::unique_ptr<Transport> t_;
};

TEST_P(Frames, RequestIsHeaderJsonAndFilesAsAnotherReaderSeesThem) {
  std::string json =
      R"({"OpCode":30,"FileList":[{"pdfLength":5000},{"pdfLength":3}],"Length":5003})";
  std::vector<std::string> files{Pattern(5000, 1), "abc"};
  TestRequest req(json, files);
  TestResponse resp;
  ASSERT_TRUE(t_->Channel().Send(req, &resp));
  ASSERT_TRUE(Term().WaitForRequests(1));
  auto got = Term().Requests()[0];
  EXPECT_EQ(got.text, json);
  EXPECT_EQ(got.files, files);
  EXPECT_EQ(resp.json["OpCode"], 30);

  // The stream as Python's struct and hashlib read it: header, JSON, then the files.
  std::string raw = got.raw;
  if (GetParam() == "hid") {
    EXPECT_EQ(got.blocks, static_cast<int>((8 + json.size() + 5003 + 1023) / 1024));
    EXPECT_TRUE(got.zeroFill);
  } else {
    EXPECT_EQ(raw.size(), 8 + json.size() + 5003);
  }
  std::string path = t_->rig.dir + "/request.bin";
  std::ofstream(path, std::ios::binary) << raw;
  auto [code, out] = mw::testing::support::Shell(
      "python3 -c 'import struct,hashlib,json,sys\n"
      "b=open(sys.argv[1],\"rb\").read()\n"
      "m,n=struct.unpack(\"<4sI\",b[:8])\n"
      "j=json.loads(b[8:8+n])\n"
      "s=[f[\"pdfLength\"] for f in j[\"FileList\"]]\n"
      "p=8+n\n"
      "for k in s:\n"
      "  print(hashlib.md5(b[p:p+k]).hexdigest()); p+=k\n"
      "print(m.decode(), n, p, len(b))' " +
      path);
  ASSERT_EQ(code, 0) << out;
  std::string tail = std::to_string(raw.size());
  EXPECT_EQ(out, mw::testing::pmr3terminal::Md5Hex(files[0]) + "\n" +
                     mw::testing::pmr3terminal::Md5Hex("abc") + "\n$$$$ " +
                     std::to_string(json.size()) + " " + std::to_string(8 + json.size() + 5003) +
                     " " + tail + "\n");
}

TEST_P(Frames, ReplyFileStreamsIntoItsSinkWithTheTransportsMd5) {
  std::string file = Pattern(200000, 7);
  std::string path = t_->rig.dir + "/reply.bin";
  std::ofstream(path, std::ios::binary) << file;
  auto [code, dgst] = mw::testing::support::Shell("openssl dgst -md5 -r " + path);
  ASSERT_EQ(code, 0) << dgst;
  std::string hex = dgst.substr(0, 32);
  ASSERT_EQ(hex, mw::testing::pmr3terminal::Md5Hex(file));

  std::string md5 = t_->Md5Text(file);
  // The script keeps copies: the fake's connection thread may still run it after this test's
  // locals are gone.
  Term().SetScript([md5, file](const auto&) {
    return Reply::Json({{"OpCode", 9}, {"Files", {200000}}, {"MD5s", {md5}}}, {file});
  });
  TestRequest req(R"({"OpCode":9})");
  TestResponse resp;
  ASSERT_TRUE(t_->Channel().Send(req, &resp));
  EXPECT_EQ(resp.File(0), file);
  ASSERT_EQ(resp.md5s.size(), 1u);
  if (GetParam() == "adb") {
    EXPECT_EQ(resp.md5s[0], hex);
    for (size_t n : resp.sinks[0]->pieces) EXPECT_LE(n, 65536u);
  } else {
    EXPECT_EQ(resp.md5s[0].size(), 24u);
    for (size_t n : resp.sinks[0]->pieces) EXPECT_LE(n, 1024u);
  }
}

TEST_P(Frames, FailuresOfAReply) {
  const bool adb = GetParam() == "adb";
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // empty: the exchange succeeds
    int setContentCalls;
    bool adbOnly;
  };
  nlohmann::json withFile = {{"OpCode", 9}, {"Files", {4}}, {"MD5s", {"nope"}}};
  std::vector<Case> cases = {
      {"wrong marker", Reply::Of(Reply::Kind::WrongMarker, {{"OpCode", 9}}), kErrMarker, 0, false},
      {"md5", Reply::Json(withFile, {"abcd"}), kErrMd5, 1, false},
      {"refusing SetContent",
       Reply::Json({{"OpCode", 9}, {"ErrorCode", 7}, {"Files", {4}}}, {"abcd"}),
       "PMR返回错误，错误号为:7", 1, false},
      {"length past the cap", Reply::Huge(), kErrContentTooLong, 0, false},
      {"split header", Reply::Of(Reply::Kind::SplitHeader, {{"OpCode", 9}}), "", 1, true},
      {"5 bytes, then end", Reply::Of(Reply::Kind::ShortHeaderClose, {{"OpCode", 9}}),
       adb::kErrHeader, 0, true},
      {"closed without reply", Reply::CloseNow(), "EOF", 0, true},
  };
  for (auto& c : cases) {
    if (c.adbOnly && !adb) continue;
    SCOPED_TRACE(c.name);
    Term().SetScript([reply = c.reply](const auto&) { return reply; });
    TestRequest req(R"({"OpCode":9})");
    TestResponse resp;
    auto st = t_->Channel().Send(req, &resp);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What(), c.error);
    }
    EXPECT_EQ(resp.setContentCalls, c.setContentCalls);
    if (c.setContentCalls && !resp.json.contains("MD5s")) {
      EXPECT_TRUE(resp.sinks.empty() || resp.sinks[0]->Data().empty()) << "no file is read";
    }
  }
  if (!adb) {
    // The terminal learns of every refusal: the service's acknowledgements say 0.
    EXPECT_TRUE(mw::testing::support::Eventually([&] {
      auto acks = Term().HidAcks();
      return std::count(acks.begin(), acks.end(), 0) == 4;
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, Frames, ::testing::Values("adb", "hid"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mw::pmr3::connect::channal
