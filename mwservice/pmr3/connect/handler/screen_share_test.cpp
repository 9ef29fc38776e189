// The screen share against the fake terminal over adb: the frames it writes (held against PIL),
// the high-quality hand-over, the ways a share ends and the stops.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <utility>

#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/adb/channal_adb.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/support/run_program.h"
#include "testing/support/test_env.h"

namespace mw::pmr3::connect::handler::share_test {
namespace {

using channal::testing::LinkRig;
using mw::testing::pmr3terminal::Reply;
using mw::testing::pmr3terminal::Request;
using mw::testing::support::Eventually;
using namespace std::chrono_literals;

constexpr int kSharePort = 20001;  // remotePortBase + the channel's offset
const DisplayRect kBounds{1920, 0, 3200, 720};

// A fixed picture for every capture; display 0 lies at kBounds.
class FakeCapturer : public ScreenCapturer {
 public:
  Result<DisplayRect> Bounds(int display) override {
    ++boundsCalls;
    if (display != 0) return Fail("no such display");
    return kBounds;
  }
  Result<RgbaImage> CaptureRect(const DisplayRect& rect) override {
    const int n = ++captures;
    if (rect != kBounds) wrongRects = true;
    if (onCapture) onCapture(n);
    if (!failWith.empty()) return Fail(failWith);
    return picture;
  }
  // Set before the share starts.
  RgbaImage picture = Picture(320, 180);
  std::string failWith;
  std::function<void(int)> onCapture;
  std::atomic<int> boundsCalls{0}, captures{0};
  std::atomic<bool> wrongRects{false};

 private:
  static RgbaImage Picture(int w, int h) {
    RgbaImage p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255)};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* d = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
        d[0] = static_cast<uint8_t>(x * 255 / w);
        d[1] = static_cast<uint8_t>(y * 255 / h);
        d[2] = ((x / 16 + y / 16) % 2) ? 200 : 30;
      }
    }
    return p;
  }
};

class ScreenShare : public ::testing::Test {
 protected:
  void SetUp() override { config::SetDebug(true); }
  void TearDown() override {
    handler_.reset();
    config::SetDebug(false);
  }

  // pmr3Config.json with the given screenShare section, which the sending task reads.
  void WriteConfig(const std::string& screenShare) {
    std::ofstream(rig.bin + "/pmr3Config.json", std::ios::trunc)
        << R"({"connect":{"channalType":"adb","adbChannal":{"localPortBase":10000,)"
        << R"("remotePortBase":20000},"screenShare":)" << screenShare << "}}";
  }
  ConnectHandler& Make(const std::string& screenShare = "{}", const std::string& type = "adb") {
    WriteConfig(screenShare);
    config::PmrConfig cfg;
    cfg.connect.emplace();
    cfg.connect->channalType = type;
    cfg.connect->adbChannal = config::AdbChannalConfig{10000, 20000};
    auto m = std::make_unique<ChannalManager>(std::move(cfg), connector_, [] { return nullptr; });
    m->retryPause = 10ms;
    handler_ = std::make_unique<ConnectHandler>(std::move(m));
    handler_->SetScreenCapturer(capturer);
    return *handler_;
  }

  std::vector<Request> Frames() const {
    std::vector<Request> out;
    for (auto& r : rig.terminal->Requests()) {
      if (r.port == kSharePort) out.push_back(std::move(r));
    }
    return out;
  }
  bool WaitForFrames(size_t n) {
    return Eventually([&] { return Frames().size() >= n; }, 20s);
  }
  // The terminal answers its n-th frame (from 1) with the reply of that number, else nothing.
  void Answer(std::map<int, Reply> replies) {
    rig.terminal->SetScript([this, replies = std::move(replies)](const Request&) {
      auto it = replies.find(++answered_);
      return it == replies.end() ? Reply::Nothing() : it->second;
    });
  }
  size_t Count(const std::string& text) const {
    const std::string all = log.Text();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  bool Ended(ConnectHandler& h, std::chrono::milliseconds limit = 3s) {
    return Eventually([&] { return h.ScreenShareTasks() == 0; }, limit);
  }

  // PIL's verdict on frames' files: "jpeg" with a quality each, or "png".
  ::testing::AssertionResult Pil(const std::string& kind,
                                 const std::vector<std::pair<const Request*, int>>& frames) {
    std::vector<std::string> argv = {"/usr/bin/python3", SCREEN_SHARE_CHECK, kind};
    int i = 0;
    for (const auto& [frame, quality] : frames) {
      const std::string path = rig.dir + "/frame" + std::to_string(i++);
      if (frame->files.size() != 1)
        return ::testing::AssertionFailure() << "no file: " << frame->text;
      std::ofstream(path, std::ios::binary) << frame->files[0];
      argv.push_back(path);
      if (kind == "jpeg") argv.push_back(std::to_string(quality));
    }
    auto ran = testing::support::RunProgram(argv, 60s);
    if (ran.ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ran.end << ": " << ran.output;
  }

  LinkRig rig;
  testing::support::LogCapture log;
  channal::hid::vx::HidVxLibrary lib_;
  channal::hid::HidConnector connector_{lib_, WYQHID_SOCKET_LIB};
  std::shared_ptr<FakeCapturer> capturer = std::make_shared<FakeCapturer>();
  std::atomic<int> answered_{0};
  std::unique_ptr<ConnectHandler> handler_;
};

bool IsNormalFrame(const Request& r) {
  return r.json.is_number_unsigned() && r.files.size() == 1 &&
         r.text == std::to_string(r.files[0].size());
}

TEST_F(ScreenShare, FramesAreTheBareByteCountAndAQuality40Jpeg) {
  auto& h = Make(R"({"imageType":"","quality":0})");
  ASSERT_TRUE(h.StartScreenShare());
  ASSERT_TRUE(WaitForFrames(3));
  // The receiving task sits in a read the terminal never answers: the close wakes it.
  ASSERT_TRUE(h.StopScreenShare());
  ASSERT_TRUE(Ended(h)) << "the stop left a task running";

  auto frames = Frames();
  for (const auto& f : frames) EXPECT_TRUE(IsNormalFrame(f)) << f.text;
  EXPECT_TRUE(Pil("jpeg", {{&frames[0], 40}, {&frames.back(), 40}}));
  EXPECT_EQ(capturer->boundsCalls, 1) << "display 0's rectangle is taken once a share";
  EXPECT_FALSE(capturer->wrongRects);
  EXPECT_EQ(rig.terminal->Connections(kSharePort), 1);
  EXPECT_TRUE(rig.terminal->Errors().empty());
  EXPECT_TRUE(log.Contains("pmr3 screenShareSendRoutine rect: (1920,0)-(3200,720)"));
  EXPECT_TRUE(log.Contains("pmr3 screenShareSendRoutine sendScreenShareOnce common"));
  EXPECT_TRUE(log.Contains("pmr3 screenShareSendRoutine exit routine"));
  EXPECT_TRUE(log.Contains("pmr3 screenShareReceiveRoutine exit routine"));
  // Closed: a frame has nowhere to go.
  auto st = h.SendScreenShare("x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), channal::adb::kErrNoConnection);
}

TEST_F(ScreenShare, OneHighQualityFrameWhenAskedThenQuality40) {
  auto& h = Make(R"({"imageType":"jpeg","quality":60})");
  Answer({{1, Reply::Json({{"OpCode", 10}})}});
  // The second picture is taken while the request comes in: it is dropped, and the very next
  // frame is the high-quality one.
  capturer->onCapture = [&h](int n) {
    if (n == 2) Eventually([&h] { return h.ScreenShareQuality() == kShareHighQuality; });
  };
  ASSERT_TRUE(h.StartScreenShare());
  ASSERT_TRUE(WaitForFrames(4));
  ASSERT_TRUE(h.StopScreenShare());
  ASSERT_TRUE(Ended(h));

  auto frames = Frames();
  ASSERT_TRUE(IsNormalFrame(frames[0]));
  const Request& high = frames[1];
  ASSERT_EQ(high.opCode, 11) << high.text;
  ASSERT_EQ(high.files.size(), 1u);
  EXPECT_EQ(high.text, R"({"OpCode":11,"Length":)" + std::to_string(high.files[0].size()) + "}");
  for (size_t i = 2; i < frames.size(); ++i) EXPECT_TRUE(IsNormalFrame(frames[i])) << i;
  EXPECT_GE(capturer->captures, static_cast<int>(frames.size()) + 1);
  // The configured 60 until the request, then the common 40, not the configured value.
  EXPECT_TRUE(Pil("jpeg", {{&frames[0], 60}, {&high, 70}, {&frames[2], 40}, {&frames.back(), 40}}));
  EXPECT_EQ(h.ScreenShareQuality(), kShareQuality);
  EXPECT_TRUE(log.Contains("pmr3 screenShareReceiveRoutine opcode=10 change quality"));
  EXPECT_TRUE(log.Contains("pmr3 screenShareSendRoutine sendScreenShareOnce high quality"));
}

TEST_F(ScreenShare, PngFramesTheHighQualityOneToo) {
  auto& h = Make(R"({"imageType":"png"})");
  Answer({{1, Reply::Json({{"OpCode", 10}})}});
  ASSERT_TRUE(h.StartScreenShare());
  ASSERT_TRUE(Eventually(
      [&] {
        auto f = Frames();
        return !f.empty() && f.back().opCode != 11 &&
               std::any_of(f.begin(), f.end(), [](const Request& r) { return r.opCode == 11; });
      },
      20s));
  ASSERT_TRUE(h.StopScreenShare());
  ASSERT_TRUE(Ended(h));
  auto frames = Frames();
  auto high = std::find_if(frames.begin(), frames.end(), [](auto& r) { return r.opCode == 11; });
  EXPECT_TRUE(Pil("png", {{&frames[0], 0}, {&*high, 0}, {&frames.back(), 0}}));
  EXPECT_EQ(h.ScreenShareImageType(), "png");
}

TEST_F(ScreenShare, AFailedShotOrWriteEndsTheShare) {
  struct Case {
    const char* name;
    const char* type;
    std::string captureError;
    bool terminalHangsUp;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"unsupported type",
       "bmp",
       "",
       false,
       {"pmr3 [ERROR] screenShot 不支持的图像格式",
        "pmr3 [ERROR] sendScreenShareOnce screenShot 不支持的图像格式",
        "pmr3 screenShareSendRoutine sendScreenShareOnce error: 不支持的图像格式"}},
      {"capture fails",
       "jpeg",
       "the screen could not be read",
       false,
       {"pmr3 [ERROR] screenShot CaptureRect the screen could not be read",
        "pmr3 [ERROR] sendScreenShareOnce screenShot the screen could not be read"}},
      {"terminal hangs up",
       "jpeg",
       "",
       true,
       {"pmr3 [ERROR] sendScreenShareOnce SendScreenShare",
        "pmr3 screenShareSendRoutine sendScreenShareOnce error:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answered_ = 0;
    capturer->failWith = c.captureError;
    if (c.terminalHangsUp) {
      Answer({{1, Reply::CloseNow()}});
    } else {
      Answer({});
    }
    auto& h = Make(std::string(R"({"imageType":")") + c.type + "\"}");
    ASSERT_TRUE(h.StartScreenShare());
    // Both tasks end without a stop, the reader woken by the share's own close.
    ASSERT_TRUE(Ended(h, 10s));
    for (const auto& line : c.lines) EXPECT_TRUE(log.Contains(line)) << line;
    auto st = h.SendScreenShare("x");
    ASSERT_FALSE(st) << "the share's channel is closed";
    EXPECT_EQ(st.error().What(), channal::adb::kErrNoConnection);
    EXPECT_EQ(h.ScreenShareImageType(), c.type) << "the configured type, kept after the end";
  }
}

TEST_F(ScreenShare, ASecondStartReplacesTheFirst) {
  auto& h = Make();
  ASSERT_TRUE(h.StartScreenShare());
  ASSERT_TRUE(WaitForFrames(2));
  ASSERT_TRUE(h.StartScreenShare());
  // The first pair has ended: its reader was woken by the close of its own connection.
  EXPECT_TRUE(Eventually([&] { return h.ScreenShareTasks() == 2; }, 5s));
  EXPECT_TRUE(Eventually([&] { return rig.terminal->Connections(kSharePort) == 2; }));
  const size_t before = Frames().size();
  ASSERT_TRUE(WaitForFrames(before + 3));
  ASSERT_TRUE(h.StopScreenShare());
  ASSERT_TRUE(Ended(h));
  // The old share's frame may be cut by its close, but no frame is mixed with another.
  for (const auto& e : rig.terminal->Errors()) {
    EXPECT_NE(e.find("the connection ended inside"), std::string::npos) << e;
  }
  for (const auto& f : Frames()) EXPECT_TRUE(IsNormalFrame(f)) << f.text;
}

// The second start comes before the first share has read anything. The first is over before
// the second's connection opens, so nothing of it reads there: the terminal's sharp-frame
// request and its end on that connection reach the second share, which then ends by itself.
TEST_F(ScreenShare, TwoStartsInARowLoseNoRequestAndNoEnd) {
  auto& h = Make();
  // The script runs on the thread of the connection the frame came on: each connection asks
  // for a sharp frame at its first frame and ends the share at the sharp one.
  rig.terminal->SetScript([](const Request& r) {
    thread_local bool asked = false;
    if (r.opCode == 11) return Reply::Json({{"OpCode", -1}});
    if (!std::exchange(asked, true)) return Reply::Json({{"OpCode", 10}});
    return Reply::Nothing();
  });
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    const size_t ends = Count("exit routine with opcode=-1");
    ASSERT_TRUE(h.StartScreenShare());
    ASSERT_TRUE(h.StartScreenShare());
    ASSERT_TRUE(Ended(h, 20s)) << "the second share did not hear its end";
    EXPECT_GT(Count("exit routine with opcode=-1"), ends);
  }
  EXPECT_FALSE(log.Contains(channal::kErrMarker)) << "two readers split the frames";
  EXPECT_FALSE(log.Contains("ReadMessage set content"));
  for (const auto& e : rig.terminal->Errors()) {
    EXPECT_NE(e.find("the connection ended inside"), std::string::npos) << e;
  }
}

// Over HID a read kept open would hold the one device: the share is refused at once, and the
// commands go on as before, also after a stop.
TEST_F(ScreenShare, OverHidItIsRefusedAndEveryCommandGoesOn) {
  mw::testing::support::ScopedEnv socket("WYQHID_SOCKET", rig.terminal->HidSocket());
  auto& h = Make("{}", "hid");
  EXPECT_FALSE(h.CanScreenShare());
  GetDeviceInfoRequest req;
  GetDeviceInfoResponse resp;
  ASSERT_TRUE(h.GetDeviceInfo(req, resp));
  auto st = h.StartScreenShare();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kErrHidUnsupported);
  EXPECT_EQ(h.ScreenShareTasks(), 0u);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.GetDeviceInfo(req, resp));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(h.StopScreenShare());
  ASSERT_TRUE(h.GetDeviceInfo(req, resp));
  EXPECT_EQ(capturer->boundsCalls, 0);
  const auto sent = rig.terminal->Requests();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) EXPECT_EQ(r.opCode, 22) << r.text;
}

TEST_F(ScreenShare, TheTerminalEndsItWithOpCodeMinus1) {
  auto& h = Make();
  Answer({{1, Reply::Json({{"OpCode", -1}})}});
  ASSERT_TRUE(h.StartScreenShare());
  ASSERT_TRUE(Ended(h, 10s));
  EXPECT_TRUE(log.Contains("pmr3 screenShareReceiveRoutine exit routine with opcode=-1"));
  EXPECT_TRUE(log.Contains("pmr3 screenShareSendRoutine exit routine"));
  EXPECT_FALSE(h.SendScreenShare("x")) << "the share's channel is closed";
}

TEST_F(ScreenShare, AFailedReadPausesThenReadsOnUntilStopped) {
  auto& h = Make();
  h.screenShareReadPause = 50ms;
  // A reply the share cannot read (a text OpCode), then a request for quality.
  Answer({{1, Reply::Text(R"({"OpCode":"ten"})")}, {2, Reply::Json({{"OpCode", 10}})}});
  ASSERT_TRUE(h.StartScreenShare());
  ASSERT_TRUE(Eventually(
      [&] {
        auto f = Frames();
        return std::any_of(f.begin(), f.end(), [](const Request& r) { return r.opCode == 11; });
      },
      20s));
  EXPECT_TRUE(log.Contains("pmr3 screenShareReceiveRoutine exit routine with error:"));
  ASSERT_TRUE(h.StopScreenShare());
  ASSERT_TRUE(Ended(h));

  // With the real 10 s pause running, a stop still ends the share at once.
  auto& again = Make();
  answered_ = 0;
  Answer({{1, Reply::Text(R"({"OpCode":"ten"})")}});
  const size_t errors = Count("exit routine with error:");
  ASSERT_TRUE(again.StartScreenShare());
  ASSERT_TRUE(Eventually([&] { return Count("exit routine with error:") > errors; }, 20s));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(again.StopScreenShare());
  ASSERT_TRUE(Ended(again, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(ScreenShare, StopAndStartWithoutAShare) {
  auto& h = Make();
  EXPECT_TRUE(h.StopScreenShare()) << "nothing running: the close succeeds";
  EXPECT_EQ(h.ScreenShareTasks(), 0u);

  // Without a manager the open fails and nothing starts.
  ConnectHandler broken(tl::unexpected(Error::Text("缺少connect")));
  broken.SetScreenCapturer(capturer);
  auto st = broken.StartScreenShare();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), std::string(kErrConfigLoad) + "缺少connect");
  EXPECT_EQ(broken.ScreenShareTasks(), 0u);
  EXPECT_EQ(capturer->boundsCalls, 0);
}

TEST_F(ScreenShare, TheServiceStopJoinsTheShareOfItsTerminalClient) {
  detect::TerminalOptions o;
  o.hid = &connector_;
  detect::Terminal env(o);
  env.StopScreenShare();  // no handler yet: none is made for the stop
  EXPECT_TRUE(rig.AdbLog().empty());

  WriteConfig("{}");
  auto& h = *env.Handler();
  h.SetScreenCapturer(capturer);
  ASSERT_TRUE(h.StartScreenShare());
  ASSERT_TRUE(WaitForFrames(1));
  env.StopScreenShare();
  EXPECT_EQ(h.ScreenShareTasks(), 0u) << "the stop returns once the tasks have ended";
  EXPECT_FALSE(h.SendScreenShare("x"));
}

}  // namespace
}  // namespace mw::pmr3::connect::handler::share_test
