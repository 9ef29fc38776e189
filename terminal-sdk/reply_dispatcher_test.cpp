#include "terminal-sdk/reply_dispatcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "terminal-sdk/device_test_support.h"
#include "terminal-sdk/export_frame.h"
#include "terminal-sdk/link/frames.h"
#include "terminal-sdk/orders/base64.h"
#include "testing/sdkterminal/fake_hidapi.h"
#include "testing/sdkterminal/tcp_peer.h"
#include "testing/support/eventually.h"
#include "testing/support/test_env.h"

namespace sdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Gbk;
using test::ReadFile;
using test::WriteFile;

// What the callers' callbacks were called with, one text per call: "slot:kind(args)".
std::mutex g_mu;
std::vector<std::string> g_calls;
std::vector<PointRecord> g_points;
void Record(const std::string& call) {
  std::lock_guard lk(g_mu);
  g_calls.push_back(call);
}
std::string Arg(const char* text) { return text ? platform::GbkToUtf8(text) : "null"; }
template <int Slot>
void OnCode(int r) {
  Record(std::to_string(Slot) + ":code(" + std::to_string(r) + ")");
}
template <int Slot>
void OnResult(int r, const char* t) {
  Record(std::to_string(Slot) + ":result(" + std::to_string(r) + "," + Arg(t) + ")");
}
template <int Slot>
void OnFlagged(int r, int f, const char* t) {
  Record(std::to_string(Slot) + ":flagged(" + std::to_string(r) + "," + std::to_string(f) + "," +
         Arg(t) + ")");
}
void OnPoint(PointRecord* p) {
  std::lock_guard lk(g_mu);
  g_points.push_back(*p);
}
std::vector<std::string> Calls() {
  std::lock_guard lk(g_mu);
  return g_calls;
}

using test::Frames;
using test::ReplyBodies;

class ReplyDispatcherTest : public ::testing::Test {
 protected:
  ReplyDispatcherTest() {
    mw::testing::sdkterminal::fakehid::Reset();
    mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
    device_.emplace();
    replies_.emplace(*device_);
    {
      std::lock_guard lk(g_mu);
      g_calls.clear();
      g_points.clear();
    }
    FillSlots();
  }
  ~ReplyDispatcherTest() override {
    replies_.reset();
    device_.reset();
    mw::testing::sdkterminal::fakehid::Reset();
  }

  void FillSlots() {
    auto& s = device_->callbacks;
    StoreCallback(s, kSignNameSlot, &OnCode<0>);
    StoreCallback(s, kPointSlot, &OnPoint);
    StoreCallback(s, kSignCopySlot, &OnResult<2>);
    StoreCallback(s, kFingerprintSlot, &OnFlagged<3>);
    StoreCallback(s, kFrameSlot, &OnCode<4>);
    StoreCallback(s, kReadIdSlot, &OnResult<5>);
    StoreCallback(s, kLiveDetectionSlot, &OnFlagged<6>);
    StoreCallback(s, kPdfConfirmSlot, &OnResult<7>);
    StoreCallback(s, kFaceSlot, &OnResult<8>);
    StoreCallback(s, kKeyboardSlot, &OnResult<10>);
    StoreCallback(s, kQrCodeSlot, &OnResult<11>);
    StoreCallback(s, kAppraiseSlot, &OnResult<12>);
    StoreCallback(s, kClickPosSignSlot, &OnResult<13>);
    StoreCallback(s, kStartSignSlot, &OnResult<14>);
    StoreCallback(s, kFaceInstallSlot, &OnResult<15>);
  }
  // The slots a reply cleared.
  std::vector<int> Cleared() const {
    std::vector<int> out;
    for (int i = 0; i < 16; ++i)
      if (i != 9 && !device_->callbacks[i].load()) out.push_back(i);
    return out;
  }
  int Recv(const std::string& utf8) {
    const std::string gbk = Gbk(utf8);
    return replies_->RecvOrder(gbk, true, utf8.size());
  }
  void Reset() {
    {
      std::lock_guard lk(g_mu);
      g_calls.clear();
    }
    FillSlots();
  }
  std::string Log() const { return ReadFile(folder_ + "/DeviceServer.log"); }
  bool Logged(const std::string& utf8) const { return Log().find(Gbk(utf8)) != std::string::npos; }
  std::string Work(const std::string& name) const { return folder_ + "/" + name; }

  const std::string home_ = mw::testing::support::MakeTestDir("sdkreplies-");
  mw::testing::support::ScopedEnv xdg_{"XDG_DATA_HOME", home_};
  const std::string folder_ = home_ + "/Temp/unit10-demo-dir";
  std::optional<TerminalDevice> device_;
  std::optional<ReplyDispatcher> replies_;
};

// Replies of type "1": the callback each order calls and with what, the slot it clears, the
// code RecvOrder gives and lastResult after it.
TEST_F(ReplyDispatcherTest, ResultRepliesPerOrder) {
  struct Case {
    std::string reply;
    std::vector<std::string> calls;
    int code;
    std::string lastResult;
    std::vector<int> cleared;
    std::string logged;
  };
  // clang-format off
  const Case cases[] = {
      {R"({"WYQ_SignNameEx":"-1","order":3841,"type":"1"})", {"0:code(-9)"}, -9, "-1", {}, "手写签字回调返回：-9"},
      {R"({"WYQ_SignNameEx":"3","order":3841,"type":"1"})", {"0:code(3)"}, 3, "3", {}, ""},
      {R"({"WYQDOLV_SignName":"5","order":3842,"type":"1"})", {"2:result(5,null)"}, 5, "5", {}, "手写抄录回调返回：5"},
      {R"({"WYQ_GetFrame":"-1","order":3843,"type":"1"})", {"4:code(-3)"}, -3, "-1", {}, "打开摄像头回调返回：-3"},
      {R"({"WYQ_GetFrame":"-4","order":3843,"type":"1"})", {"4:code(-9)"}, -4, "-4", {}, "打开摄像头回调返回：-9"},
      {R"({"WYQ_StartLiveDetection":"-1","order":3844,"type":"1"})", {"6:flagged(-9,0,null)"}, -9, "-1", {6}, "活体检测回调:-9,0"},
      {R"({"WYQ_StartLiveDetection":"-12","order":3844,"type":"1"})", {"6:flagged(-12,-12,null)"}, -12, "-12", {6}, ""},
      {R"({"WYQ_StartLiveDetection":"-3","order":3844,"type":"1"})", {"6:flagged(-3,0,null)"}, -3, "-3", {6}, ""},
      {R"({"WYQ_StartLiveDetection":"-77","order":3844,"type":"1"})", {"6:flagged(-7,0,null)"}, -7, "-7", {6}, ""},
      {R"({"WYQ_StartLiveDetection":"1","order":3844,"type":"1"})", {}, 1, "1", {}, ""},
      {R"({"WYQ_StartFace":"-1","order":3845,"type":"1"})", {"8:result(-9,null)"}, -9, "-1", {}, "人证对比回调:-9"},
      {R"({"WYQ_StartFace":"-12","order":3845,"type":"1"})", {"8:result(-12,null)"}, -12, "-12", {}, "人证对比回调:-12"},
      {R"({"WYQ_StartFace":"-7","order":3845,"type":"1"})", {"8:result(-7,null)"}, -7, "-7", {}, ""},
      {R"({"WYQ_ReadID":"-1","order":3846,"type":"1"})", {"5:result(-1,null)"}, -1, "-1", {}, "读取身份证回调返回：-1"},
      {R"({"WYQ_ReadID":"-2","order":3846,"type":"1"})", {"5:result(-9,null)"}, -9, "-2", {}, ""},
      {R"({"WYQDOLV_ReadFingerprint":"-5","order":3847,"type":"1"})", {"3:flagged(-5,0,null)"}, -5, "-5", {}, "指纹回调返回：-5"},
      {R"({"WYQ_CancelOperate":"0","order":3872,"type":"1"})", {}, 0, "0", {}, "设备返回Cancel成功"},
      {R"({"WYQ_Keyboard":"123456","order":3877,"type":"1"})", {"10:result(0,123456)"}, 123456, "123456", {}, ""},
      {R"({"WYQ_Keyboard":42,"order":"3877","type":1})", {"10:result(0,42)"}, 42, "42", {}, ""},
      {R"({"WYQ_GetQRCode":"-2","order":3892,"type":"1"})", {"11:result(-14,-14)"}, -2, "-2", {}, ""},
      {R"({"WYQ_GetQRCode":"-14","order":3892,"type":"1"})", {"11:result(-14,-14)"}, -14, "-14", {}, ""},
      {R"({"WYQ_GetQRCode":"-12","order":3892,"type":"1"})", {"11:result(-12,-12)"}, -12, "-12", {}, ""},
      // A reply without its result key keeps the last one.
      {R"({"order":3892,"type":"1"})", {"11:result(-12,-12)"}, -12, "-12", {}, ""},
      {R"({"WYQ_GetQRCode":"码","order":3892,"type":"1"})", {"11:result(0,码)"}, 0, Gbk("码"), {}, ""},
      {R"({"WYQ_StartAppraise":"-3","order":3908,"type":"1"})", {"12:result(-1,-3)"}, -1, "-3", {}, "评价器回调返回：-1"},
      {R"({"WYQ_StartAppraise":"-2","order":3908,"type":"1"})", {"12:result(-1,-2)"}, -1, "-2", {}, ""},
      {R"({"WYQ_StartAppraise":"-1","order":3908,"type":"1"})", {"12:result(-9,-1)"}, -9, "-1", {}, ""},
      {R"({"WyQDOLV_PDFConfirmCB":"5","order":3921,"type":"1"})", {"7:result(0,5)"}, 0, "5", {}, "PDFConfirm回调返回：0,5"},
      {R"({"WyQDOLV_PDFConfirmCB":"-3","order":3921,"type":"1"})", {"7:result(-2,-3)"}, -2, "-3", {}, ""},
      {R"({"WYQDOLV_InputMP3":"-1","order":3973,"type":"1"})", {}, -1, "-1", {}, ""},
      {R"({"4000":"7","order":4000,"type":"1"})", {"13:result(7,null)"}, 7, "7", {}, ""},
      {R"({"WYQ_StartSign2":"0","order":4001,"type":"1"})", {"14:result(0,null)"}, 0, "0", {}, "签名采集回调返回：0"},
      {R"({"WYQ_StartSign2":"-1","order":4001,"type":"1"})", {"14:result(-9,null)"}, -9, "-1", {}, "手写签字回调返回：-9"},
      {R"({"WYQ_BD_Face_Dll_Install":"done","order":4007,"type":"1"})", {"15:result(0,done)"}, 0, "done", {}, ""},
      // An order the table does not hold has no result key.
      {R"({"WYQ_X":"5","order":3850,"type":"1"})", {}, 0, "done", {}, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Recv(c.reply), c.code) << c.reply;
    EXPECT_EQ(Calls(), c.calls) << c.reply;
    EXPECT_EQ(replies_->LastResult(), c.lastResult) << c.reply;
    EXPECT_EQ(Cleared(), c.cleared) << c.reply;
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
  }
  EXPECT_TRUE(Logged(R"(RecvOrder_HID -- {"WYQ_GetQRCode":"码","order":3892,"type":"1"} 47)"));

  // With no callback in its slot, no reply writes a callback's line.
  for (auto& slot : device_->callbacks) slot.store(nullptr);
  const size_t before = Log().size();
  for (const auto& c : cases) Recv(c.reply);
  EXPECT_EQ(Log().substr(before).find(Gbk("回调")), std::string::npos)
      << platform::GbkToUtf8(Log().substr(before));

  // Texts that are no reply: dropped, without a log line.
  const size_t logSize = Log().size();
  Reset();
  for (const char* t : {"", "-1", "{", "[1]", "{\"order\":"})
    EXPECT_EQ(replies_->RecvOrder(t, true, 1), -1);
  EXPECT_EQ(Log().size(), logSize);
  EXPECT_TRUE(Calls().empty());
}

// The screen-mirroring reply prepares a frame; without a display there is none to take.
TEST_F(ReplyDispatcherTest, MirroringWithoutADisplay) {
  mw::testing::support::ScopedEnv display("DISPLAY", "");
  EXPECT_EQ(Recv(R"({"WYQ_StartScreenCapture":"1","order":3848,"type":"1"})"), 1);
  EXPECT_TRUE(Logged("开始同屏到设备"));
  EXPECT_FALSE(fs::exists(Work("temp1.jpg")));
  EXPECT_EQ(replies_->MirrorAnnouncement(), R"({"size":"-1"})");
}

TEST_F(ReplyDispatcherTest, SignatureFilesGoToTheSavePaths) {
  const std::string out = home_ + "/out";
  fs::create_directory(out);
  device_->SetSignImagePath(out + "/sign.png");
  device_->SetSignXmlPath(out + "/sign.xml");
  WriteFile(Work("a.xml"), "<xml/>");
  WriteFile(Work("a.png"), "PNG!");
  const std::string reply = R"({"WYQ_SignNameEx":"0","filename":["a.xml","6","a.png","4"],)"
                            R"("order":3841,"type":"2"})";
  EXPECT_EQ(Recv(reply), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"0:code(0)"});
  EXPECT_EQ(Cleared(), std::vector<int>{0});
  EXPECT_EQ(ReadFile(out + "/sign.png"), "PNG!");
  EXPECT_EQ(ReadFile(out + "/sign.xml"), "<xml/>");
  EXPECT_TRUE(Logged("签字图片保存到路径成功！"));
  EXPECT_TRUE(Logged("xml笔记文件保存到路径成功！"));
  EXPECT_FALSE(fs::exists(Work("a.png")) || fs::exists(Work("a.xml")));
  EXPECT_EQ(replies_->SignResult(), 0);

  // An empty save path: the copy fails, the rest goes on.
  Reset();
  device_->SetSignImagePath("");
  WriteFile(Work("a.xml"), "<xml/>");
  WriteFile(Work("a.png"), "PNG!");
  EXPECT_EQ(Recv(reply), 0);
  EXPECT_TRUE(Logged("签字图片保存到路径失败！"));
  EXPECT_EQ(Calls(), std::vector<std::string>{"0:code(0)"});

  // Order 4001: the copied files go from the work folder; a fingerprint file only with three.
  Reset();
  device_->SetSignImagePath(out + "/s2.png");
  device_->SetFingerprintPath(out + "/fp.bmp");
  WriteFile(Work("b.xml"), "X2");
  WriteFile(Work("b.png"), "P2");
  EXPECT_EQ(Recv(R"({"WYQ_StartSign2":"0","filename":["b.xml","2","b.png","2"],)"
                 R"("order":4001,"type":"2"})"),
            0);
  EXPECT_EQ(ReadFile(out + "/s2.png"), "P2");
  EXPECT_TRUE(Logged("签字图片保存到路径成功\r\n"));  // without the mark of the other order
  EXPECT_FALSE(fs::exists(out + "/fp.bmp"));
  EXPECT_EQ(device_->FingerprintPath(), "");  // emptied all the same
  EXPECT_EQ(Calls(), std::vector<std::string>{"14:result(0,null)"});
  EXPECT_EQ(Cleared(), std::vector<int>{14});

  Reset();
  device_->SetSignImagePath("");
  device_->SetFingerprintPath(out + "/fp.bmp");
  WriteFile(Work("c.xml"), "X3");
  WriteFile(Work("c.png"), "P3");
  WriteFile(Work("c.bmp"), "F3");
  EXPECT_EQ(Recv(R"({"WYQ_StartSign2":"2","filename":["c.xml","2","c.png","2","c.bmp","2"],)"
                 R"("order":4001,"type":"2"})"),
            2);
  EXPECT_EQ(ReadFile(out + "/fp.bmp"), "F3");
  EXPECT_TRUE(Logged("指纹文件保存到路径成功！"));
  EXPECT_TRUE(fs::exists(Work("c.png")));  // its copy failed: it stays
  EXPECT_FALSE(fs::exists(Work("c.bmp")));
  EXPECT_EQ(Calls(), std::vector<std::string>{"14:result(2,null)"});
}

TEST_F(ReplyDispatcherTest, FilesTurnedIntoBase64) {
  // The transport stored this one under the fallback name.
  WriteFile(Work("sign1.png"), "PNGDATA");
  EXPECT_EQ(Recv(R"({"WYQDOLV_SignName":"0","filename":["sign.png","7"],"order":3842,"type":"2"})"),
            0);
  EXPECT_EQ(replies_->ReceivedFiles(), std::vector<std::string>{Work("sign1.png")});
  EXPECT_EQ(Calls(), std::vector<std::string>{"2:result(0,{\"signPic\":\"" +
                                              Base64Encode("PNGDATA") + "\",\"xml\":\"\"}\n)"});
  EXPECT_EQ(Cleared(), std::vector<int>{2});
  EXPECT_FALSE(fs::exists(Work("sign1.png")));

  // Names that are no plain file names read and remove nothing outside the work folder.
  Reset();
  WriteFile(home_ + "/Temp/outside.png", "SECRET");
  EXPECT_EQ(Recv(R"({"WYQDOLV_SignName":"0","filename":["../outside.png","6"],)"
                 R"("order":3842,"type":"2"})"),
            0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"2:result(0,{\"signPic\":\"\",\"xml\":\"\"}\n)"});
  EXPECT_EQ(ReadFile(home_ + "/Temp/outside.png"), "SECRET");

  // Order 4000: the named files of each signature in Base64.
  Reset();
  WriteFile(Work("s.png"), "SIGN");
  WriteFile(Work("d.xml"), "DATA");
  const std::string inner =
      R"({"signResultArray":[{"fpImage":"../outside.png","page":1,"signData":"d.xml",)"
      R"("signImage":"s.png"},7]})";
  Json::Value reply(Json::objectValue);
  reply["WYQ_StartPDFSignWithClickPos"] = inner;
  reply["4000"] = "0";
  reply["order"] = 4000;
  reply["type"] = "2";
  reply["filename"].append("s.png");
  reply["filename"].append("4");
  EXPECT_EQ(Recv(JsonToText(reply)), 0);
  EXPECT_EQ(Calls(),
            std::vector<std::string>{
                "13:result(0,{\"signResultArray\":[{\"fpImage\":\"\",\"page\":1,"
                "\"signData\":\"" +
                Base64Encode("DATA") + "\",\"signImage\":\"" + Base64Encode("SIGN") + "\"},7]})"});
  EXPECT_FALSE(fs::exists(Work("s.png")));
  EXPECT_EQ(ReadFile(home_ + "/Temp/outside.png"), "SECRET");
  Reset();
  EXPECT_EQ(Recv(R"({"4000":"0","WYQ_StartPDFSignWithClickPos":"-5","order":4000,"type":"2"})"), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"13:result(-5,null)"});
}

// A folder or a link under a received name stands for no file: the fallback name is read
// when it is a regular file, else nothing.
TEST_F(ReplyDispatcherTest, OnlyRegularFilesUnderTheReceivedNamesAreRead) {
  const std::string secret = home_ + "/secret.png";
  WriteFile(secret, "SECRET");
  const std::string fallback = Base64Encode("FALLBACK");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string signPic;
  };
  const Case cases[] = {
      {"a folder, the fallback a file",
       [&] {
         fs::create_directory(Work("s.png"));
         WriteFile(Work("s1.png"), "FALLBACK");
       },
       fallback},
      {"a link, the fallback a file",
       [&] {
         fs::create_symlink(secret, Work("s.png"));
         WriteFile(Work("s1.png"), "FALLBACK");
       },
       fallback},
      {"a link, the fallback a link",
       [&] {
         fs::create_symlink(secret, Work("s.png"));
         fs::create_symlink(secret, Work("s1.png"));
       },
       ""},
      {"a folder, no fallback", [&] { fs::create_directory(Work("s.png")); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Work("s.png"));
    fs::remove_all(Work("s1.png"));
    c.plant();
    Reset();
    EXPECT_EQ(Recv(R"({"WYQDOLV_SignName":"0","filename":["s.png","6"],"order":3842,"type":"2"})"),
              0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"2:result(0,{\"signPic\":\"" + c.signPic +
                                                "\",\"xml\":\"\"}\n)"});
    EXPECT_EQ(ReadFile(secret), "SECRET");
  }

  // Nor is a link copied to a save path.
  const std::string out = home_ + "/out";
  fs::create_directory(out);
  device_->SetSignImagePath(out + "/sign.png");
  fs::remove_all(Work("s.png"));
  fs::remove_all(Work("s1.png"));
  fs::create_symlink(secret, Work("s.png"));
  WriteFile(Work("x.xml"), "<x/>");
  Reset();
  EXPECT_EQ(Recv(R"({"WYQ_SignNameEx":"0","filename":["x.xml","4","s.png","6"],)"
                 R"("order":3841,"type":"2"})"),
            0);
  EXPECT_FALSE(fs::exists(out + "/sign.png"));
  EXPECT_TRUE(Logged("签字图片保存到路径失败！"));
  EXPECT_EQ(ReadFile(secret), "SECRET");
}

// A file of the reply that did not arrive whole: the order's callback hears the transport's
// code, nothing under the file's name is read as the reply's, and the slots go as after a
// delivery.
TEST_F(ReplyDispatcherTest, AFileThatDidNotArriveGivesTheCallbackItsCode) {
  struct Case {
    std::string reply;
    std::vector<std::string> calls;
    std::vector<int> cleared;
  };
  const std::string files = R"("filename":["f.png","4"],)";
  // clang-format off
  const Case cases[] = {
      {R"({"WYQ_SignNameEx":"0",)" + files + R"("order":3841,"type":"2"})", {"0:code(-4)"}, {0}},
      {R"({"WYQDOLV_SignName":"0",)" + files + R"("order":3842,"type":"2"})", {"2:result(-4,null)"}, {2}},
      {R"({"WYQ_GetFrame":"0",)" + files + R"("order":3843,"type":"2"})", {"4:code(-4)"}, {}},
      {R"({"WYQ_StartLiveDetection":"2",)" + files + R"("order":3844,"type":"2"})", {"6:flagged(-4,0,null)"}, {}},
      {R"({"WYQ_StartFace":"2",)" + files + R"("order":3845,"type":"2"})", {"8:result(-4,null)"}, {8}},
      {R"({"WYQ_ReadID":"0",)" + files + R"("order":3846,"type":"2"})", {"5:result(-4,null)"}, {5}},
      {R"({"WYQDOLV_ReadFingerprint":"0",)" + files + R"("order":3847,"type":"2"})", {"3:flagged(-4,0,null)"}, {3}},
      {R"({"4000":"0",)" + files + R"("order":4000,"type":"2"})", {"13:result(-4,null)"}, {13}},
      {R"({"WYQ_StartSign2":"0",)" + files + R"("order":4001,"type":"2"})", {"14:result(-4,null)"}, {14}},
      {R"({"WYQ_StartPreview":"1",)" + files + R"("order":3849,"type":"3"})", {}, {}},
  };
  // clang-format on
  const std::string out = home_ + "/out";
  fs::create_directory(out);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Reset();
    device_->SetSignImagePath(out + "/sign.png");
    device_->SetCameraPath(out + "/photo.png");
    // What an earlier reply left under the name is no file of this one.
    WriteFile(Work("f.png"), "OLD!");
    EXPECT_EQ(replies_->RecvOrder(Gbk(c.reply), true, c.reply.size(), -4), -4);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Cleared(), c.cleared);
    EXPECT_FALSE(fs::exists(Work("f.png")));
    EXPECT_TRUE(fs::is_empty(out));
  }
  EXPECT_TRUE(Logged("a file of the reply did not arrive: -4"));

  // A live-detection reply that is not the photo yet goes its usual way.
  Reset();
  mw::testing::sdkterminal::fakehid::ClearRecord();
  const std::string goOn =
      R"({"WYQ_StartLiveDetection":"1",)" + files + R"("order":3844,"type":"2"})";
  EXPECT_EQ(replies_->RecvOrder(Gbk(goOn), true, goOn.size(), -6), 1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Frames(), std::vector<std::string>{
                          R"({"WYQ_StartLiveDetection":"2","order":3844,"res":"0","type":"1"})"});
}

TEST_F(ReplyDispatcherTest, CameraFilesByTheirExtension) {
  const std::string out = home_ + "/cam";
  fs::create_directory(out);
  device_->SetCameraPath(out + "/photo.jpg");
  device_->SetVideoPath(out + "/clip.mp4");
  WriteFile(Work("p.jpg"), "JPG");
  EXPECT_EQ(Recv(R"({"WYQ_GetFrame":"0","filename":["p.jpg","3"],"order":3843,"type":"2"})"), 0);
  WriteFile(Work("v.mp4"), "MP4");
  // Type "3" replies carry their files the same way.
  EXPECT_EQ(Recv(R"({"WYQ_GetFrame":"-1","filename":["v.mp4","3"],"order":3843,"type":"3"})"), -9);
  EXPECT_EQ(ReadFile(out + "/photo.jpg"), "JPG");
  EXPECT_EQ(ReadFile(out + "/clip.mp4"), "MP4");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"4:code(0)", "4:code(-3)"}));
  EXPECT_FALSE(fs::exists(Work("p.jpg")) || fs::exists(Work("v.mp4")));

  // The terminal's screen picture has no window to go to: it stays where the link put it.
  Reset();
  WriteFile(Work("stemp.jpg"), "JPG");
  EXPECT_EQ(
      Recv(R"({"WYQ_StartPreview":"1","filename":["stemp.jpg","3"],"order":3849,"type":"3"})"), 1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(fs::exists(Work("stemp.jpg")));
}

// Pixels (R, G, B) of a 3 x 2 picture and the grey values the fingerprint chain makes of
// them; black turns white on the way.
TEST_F(ReplyDispatcherTest, FingerprintChainToGreyBase64) {
  QImage src(3, 2, QImage::Format_RGB32);
  const QRgb colours[2][3] = {{qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(255, 0, 0)},
                              {qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(30, 20, 10)}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.setPixel(x, y, colours[y][x]);
  ASSERT_TRUE(src.save(QString::fromStdString(Work("fp.png")), "PNG"));
  EXPECT_EQ(Recv(R"({"WYQDOLV_ReadFingerprint":"0","filename":["fp.png","99"],)"
                 R"("order":3847,"type":"2"})"),
            0);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string prefix = "3:flagged(0,0,";
  ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
  const std::string grey =
      Base64Decode(calls[0].substr(prefix.size(), calls[0].size() - prefix.size() - 1));
  ASSERT_EQ(grey.size(), 1078u + 8u);
  // Stored bottom-up: the second row of the picture first.
  const std::string rows{char(29), char(149), char(21), '\0', char(255), char(255), char(76), '\0'};
  EXPECT_EQ(grey.substr(1078), rows);
  EXPECT_EQ(Cleared(), std::vector<int>{3});
  for (const char* f : {"fp.png", "gqfpr.bmp", "gqfpr1.bmp", "gqfpr2.bmp"})
    EXPECT_FALSE(fs::exists(Work(f))) << f;
  EXPECT_TRUE(Logged("指纹回调返回：0"));

  Reset();
  WriteFile(Work("fp.png"), "not a picture");
  EXPECT_EQ(Recv(R"({"WYQDOLV_ReadFingerprint":"0","filename":["fp.png","13"],)"
                 R"("order":3847,"type":"2"})"),
            0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"3:flagged(-4,0,)"});
}

TEST_F(ReplyDispatcherTest, LiveDetectionPhoto) {
  QImage photo(8, 8, QImage::Format_RGB32);
  photo.fill(qRgb(10, 200, 10));
  ASSERT_TRUE(photo.save(QString::fromStdString(Work("live.jpg")), "JPG"));
  const std::string reply = R"({"WYQ_StartLiveDetection":"2","filename":["live.jpg","9"],)"
                            R"("order":3844,"type":"2"})";
  EXPECT_EQ(Recv(reply), 0);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string prefix = "6:flagged(0,1,";
  ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
  const std::string jpeg =
      Base64Decode(calls[0].substr(prefix.size(), calls[0].size() - prefix.size() - 1));
  QImage back;
  ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()),
                                static_cast<int>(jpeg.size()), "JPG"));
  EXPECT_EQ(back.size(), QSize(8, 8));
  EXPECT_EQ(replies_->ResultCode(), 0);
  EXPECT_FALSE(fs::exists(Work("tmp.jpg")) || fs::exists(Work("live.jpg")));

  // No photo to be found.
  Reset();
  WriteFile(Work("live.jpg"), "junk");
  EXPECT_EQ(Recv(reply), -6);
  EXPECT_EQ(Calls(), std::vector<std::string>{"6:flagged(-6,0,null)"});
  EXPECT_TRUE(Logged("活体检测，未找到拍摄的照片"));
  EXPECT_TRUE(fs::exists(Work("live.jpg")));  // left as it was

  // Any other result: the terminal is told to go on; no callback.
  Reset();
  mw::testing::sdkterminal::fakehid::ClearRecord();
  EXPECT_EQ(Recv(R"({"WYQ_StartLiveDetection":"1","filename":["live.jpg","4"],)"
                 R"("order":3844,"type":"2"})"),
            1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Frames(), std::vector<std::string>{
                          R"({"WYQ_StartLiveDetection":"2","order":3844,"res":"0","type":"1"})"});
}

TEST_F(ReplyDispatcherTest, IdCardTexts) {
  const std::string card =
      R"({"address":"北京","birthday":"19900101","endDate":"20300101","gender":"男",)"
      R"("idCardNumber":"110","maker":"公安","name":"张三","national":"汉","startData":"20200101"})";
  WriteFile(Work("id.jpg"), "IDPHOTO");
  WriteFile(Work("face.jpg"), "FACE");
  Json::Value face(Json::objectValue);
  face["WYQ_StartFace"] = "2";
  face["order"] = 3845;
  face["type"] = "2";
  face["score"] = "88";
  face["time"] = "3";
  face["ret"] = "true";
  face["idCardInfo"] = card;
  face["filename"].append("id.jpg");
  face["filename"].append("7");
  face["filename"].append("face.jpg");
  face["filename"].append("4");
  EXPECT_EQ(Recv(JsonToText(face)), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{
                         "8:result(0,{\"addr\":\"北京\",\"base64_Face\":\"" + Base64Encode("FACE") +
                         "\",\"base64_ID\":\"" + Base64Encode("IDPHOTO") +
                         "\",\"birth\":\"19900101\",\"depart\":\"公安\",\"id_num\":\"110\","
                         "\"name\":\"张三\",\"nation\":\"汉\",\"passFlag\":1,\"score\":\"88\","
                         "\"sex\":\"男\",\"time\":\"3\",\"validityTime\":\"20200101-20300101\"})"});
  EXPECT_EQ(replies_->PassFlag(), 1);
  EXPECT_EQ(replies_->IdCard().name, Gbk("张三"));
  EXPECT_TRUE(Logged("人证比对回调返回：0"));
  EXPECT_EQ(Cleared(), std::vector<int>{8});

  // A card that names its authority by code goes on as the terminal wrote it.
  Reset();
  face["ret"] = "false";
  face["idCardInfo"] = R"({"issuingAuthorityCode":"A1","name":"李"})";
  EXPECT_EQ(Recv(JsonToText(face)), 0);
  EXPECT_EQ(Calls(),
            std::vector<std::string>{"8:result(0,{\"issuingAuthorityCode\":\"A1\",\"name\":\"李\","
                                     "\"passFlag\":2,\"score\":\"88\"}\n)"});

  Reset();
  WriteFile(Work("id.jpg"), "IDPHOTO");
  Json::Value read(Json::objectValue);
  Json::Value withFp = ParseJson(card);
  withFp["fpdata"] = "FP";
  read["WYQ_ReadID"] = JsonToText(withFp);
  read["order"] = 3846;
  read["type"] = "2";
  read["filename"].append("id.jpg");
  read["filename"].append("7");
  EXPECT_EQ(Recv(JsonToText(read)), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{
                         "5:result(0,{\"addr\":\"北京\",\"birth\":\"19900101\",\"depart\":\"公安\","
                         "\"fpdata\":\"FP\",\"id_num\":\"110\",\"name\":\"张三\",\"nation\":\"汉\","
                         "\"photo\":\"" +
                         Base64Encode("IDPHOTO") +
                         "\",\"sex\":\"男\",\"validityTime\":\"20200101-20300101\"}\n)"});
  EXPECT_TRUE(Logged("二代证回调返回：0"));
  EXPECT_FALSE(fs::exists(Work("id.jpg")));
  EXPECT_EQ(Cleared(), std::vector<int>{5});
}

// A point text of 15 digit pairs: two points, the fifteenth byte dropped; and points and
// replies through the receive thread.
TEST_F(ReplyDispatcherTest, PointsAndRepliesThroughTheLinks) {
  replies_->ParsePoints("0102030405060708090A0B0C0D0Ezz");
  {
    std::lock_guard lk(g_mu);
    ASSERT_EQ(g_points.size(), 2u);
    EXPECT_EQ(g_points[0].x, 0x0102);
    EXPECT_EQ(g_points[0].y, 0x0304);
    EXPECT_EQ(g_points[0].pressure, 0x0506);
    EXPECT_EQ(g_points[0].flag, 0x07);
    EXPECT_EQ(g_points[1].x, 0x0809);
    EXPECT_EQ(g_points[1].flag, 0x0E);
    g_points.clear();
  }
  const std::string frame = BuildHidFrame(kFramePoints, "00100020003001");
  mw::testing::sdkterminal::fakehid::Push(
      0x22FB, 0x2110,
      Report(frame, 0).substr(1) + ReplyBodies(R"({"WYQ_Keyboard":"好","order":3877,"type":"1"})"));
  ASSERT_TRUE(mw::testing::support::Eventually([] { return Calls().size() == 1; }));
  EXPECT_EQ(Calls(), std::vector<std::string>{"10:result(0,好)"});
  {
    std::lock_guard lk(g_mu);
    ASSERT_EQ(g_points.size(), 1u);
    EXPECT_EQ(g_points[0].x, 0x10);
    EXPECT_EQ(g_points[0].pressure, 0x30);
    EXPECT_EQ(g_points[0].flag, 1);
  }
  StoreCallback<PointCallback>(device_->callbacks, kPointSlot, nullptr);
  replies_->ParsePoints("01020304050607");  // no point callback: nothing

  mw::testing::sdkterminal::TcpPeer peer;
  ASSERT_EQ(device_->TcpConnect("127.0.0.1", peer.Port()), 0);
  ASSERT_TRUE(peer.WaitConnected());
  ASSERT_TRUE(peer.Send(BuildTcpPacket(Gbk(R"({"WYQ_Keyboard":"9","order":3877,"type":"1"})"))));
  ASSERT_TRUE(mw::testing::support::Eventually([] { return Calls().size() == 2; }));
  EXPECT_EQ(Calls()[1], "10:result(0,9)");
  EXPECT_TRUE(Logged(R"(RecvOrder_TCP -- {"WYQ_Keyboard":"9","order":3877,"type":"1"} 0)"));
}

TEST_F(ReplyDispatcherTest, SynchronousAnswersAndTheirWait) {
  const std::string serial(150, 'S');
  mw::testing::sdkterminal::fakehid::Script(
      3864, ReplyBodies(R"({"WYQ_GetSN":")" + serial + R"(","order":3864,"type":"1"})"));
  auto sn = replies_->SendAndWait(3864, R"({"order":3864,"type":"1"})");
  EXPECT_TRUE(sn.answered);
  EXPECT_EQ(sn.sendResult, 0);
  EXPECT_EQ(sn.serialNumber, std::string(99, 'S'));

  mw::testing::sdkterminal::fakehid::Script(
      3863, ReplyBodies(R"({"WYQ_GetVer":"V1.2","order":3863,"type":"1"})"));
  EXPECT_EQ(replies_->SendAndWait(3863, R"({"order":3863,"type":"1"})").version, "V1.2");

  replies_->SetModuleQuery("4");
  mw::testing::sdkterminal::fakehid::Script(
      3956, ReplyBodies(R"({"WYQ_GetDeviceModule":"2","order":3956,"type":"1"})"));
  auto module =
      replies_->SendAndWait(3956, R"({"WYQ_GetDeviceModule":"4","order":3956,"type":"1"})");
  EXPECT_TRUE(module.answered);
  EXPECT_EQ(module.Result(true), 0);
  EXPECT_TRUE(Logged("指纹厂商：DM"));
  EXPECT_TRUE(Logged("设备模块返回值：0"));

  // No answer within the wait; the late one, once the call has returned, reaches nobody.
  mw::testing::sdkterminal::fakehid::Script(
      3864, ReplyBodies(R"({"WYQ_GetSN":"LATE","order":3864,"type":"1"})"), 2600);
  const auto start = std::chrono::steady_clock::now();
  auto late = replies_->SendAndWait(3864, R"({"order":3864,"type":"1"})");
  EXPECT_FALSE(late.answered);
  EXPECT_EQ(late.Result(), -2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  // Handled before the next wait begins: the SDK has come back for more after reading it.
  ASSERT_TRUE(mw::testing::support::Eventually(
      [] { return mw::testing::sdkterminal::fakehid::ScriptedBodiesTaken(0x22FB, 0x2110); }));
  EXPECT_TRUE(Logged("\"LATE\""));
  mw::testing::sdkterminal::fakehid::Script(
      3864, ReplyBodies(R"({"WYQ_GetSN":"NEXT","order":3864,"type":"1"})"));
  auto next = replies_->SendAndWait(3864, R"({"order":3864,"type":"1"})");
  EXPECT_EQ(next.Result(), 0);
  EXPECT_EQ(next.serialNumber, "NEXT");

  // Two callers at once: one waits for the other, and each gets its own answer.
  mw::testing::sdkterminal::fakehid::Script(
      3864, ReplyBodies(R"({"WYQ_GetSN":"SN2","order":3864,"type":"1"})"), 100);
  mw::testing::sdkterminal::fakehid::Script(
      3863, ReplyBodies(R"({"WYQ_GetVer":"V2","order":3863,"type":"1"})"), 100);
  ReplyDispatcher::SyncAnswer a, b;
  std::thread first([&] { a = replies_->SendAndWait(3864, R"({"order":3864,"type":"1"})"); });
  std::thread second([&] { b = replies_->SendAndWait(3863, R"({"order":3863,"type":"1"})"); });
  first.join();
  second.join();
  EXPECT_EQ(a.Result(), 0);
  EXPECT_EQ(a.serialNumber, "SN2");
  EXPECT_EQ(b.Result(), 0);
  EXPECT_EQ(b.version, "V2");

  // Nothing sent, nothing answered.
  mw::testing::sdkterminal::fakehid::Unplug(0x22FB, 0x2110);
  ASSERT_EQ(device_->DeviceOnline(), -3);
  auto none = replies_->SendAndWait(3864, R"({"order":3864,"type":"1"})", 100ms);
  EXPECT_FALSE(none.answered);
  EXPECT_EQ(none.sendResult, -1);
}

TEST_F(ReplyDispatcherTest, ExportFrame) {
  EXPECT_EQ(RunOrderExport(nullptr, {}, [](TerminalDevice&) { return 0; }), -1);
  mw::testing::sdkterminal::fakehid::Unplug(0x22FB, 0x2110);
  StoreCallback<ResultCallback>(device_->callbacks, kQrCodeSlot, nullptr);
  bool ran = false;
  EXPECT_EQ(RunOrderExport(&*device_, {Callback(kQrCodeSlot, &OnResult<11>)},
                           [&](TerminalDevice&) {
                             ran = true;
                             return 0;
                           }),
            -3);
  EXPECT_FALSE(ran);
  EXPECT_EQ(device_->callbacks[kQrCodeSlot].load(), nullptr);  // untouched

  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  mw::testing::sdkterminal::fakehid::ClearRecord();
  const std::string pdf = home_ + "/doc.pdf";
  WriteFile(pdf, "%PDF");
  EXPECT_EQ(RunOrderExport(&*device_, {Callback(kQrCodeSlot, &OnResult<11>)},
                           [&](TerminalDevice& d) {
                             OrderMessage m(3860);
                             m.Value("1");
                             if (int r = m.Attach(pdf.c_str())) return r;
                             return SendOrderMessage(d, m);
                           }),
            0);
  EXPECT_EQ(device_->callbacks[kQrCodeSlot].load(), reinterpret_cast<void*>(&OnResult<11>));
  ASSERT_EQ(mw::testing::sdkterminal::fakehid::Record().size(),
            2u);  // the frame and one report of the file
  EXPECT_EQ(Frames()[0],
            R"({"WYQ_FileUpload":"1","filename":["doc.pdf","4"],"order":3860,"type":"2"})");
  EXPECT_EQ(mw::testing::sdkterminal::fakehid::Record()[1].report.substr(1, 4), "%PDF");

  // A failing body keeps the callback it stored.
  StoreCallback<ResultCallback>(device_->callbacks, kQrCodeSlot, nullptr);
  EXPECT_EQ(RunOrderExport(&*device_, {Callback(kQrCodeSlot, &OnResult<11>)},
                           [](TerminalDevice&) { return -1; }),
            -1);
  EXPECT_NE(device_->callbacks[kQrCodeSlot].load(), nullptr);
}

}  // namespace
}  // namespace sdk
