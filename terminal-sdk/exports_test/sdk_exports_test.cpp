// The exported library loaded as its callers load it: a fresh library (and so a fresh device)
// for each case, closed after it, against the stand-in terminal on HID or TCP.

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "terminal-sdk/device_test_support.h"
#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/include/KEL_Unit10_Server_SDK.h"
#include "testing/sdkterminal/fake_hidapi.h"
#include "testing/sdkterminal/tcp_peer.h"
#include "testing/support/eventually.h"
#include "testing/support/test_env.h"
#include "testing/support/threads.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using sdk::test::Gbk;
using sdk::test::ReadFile;
using sdk::test::ReplyBodies;
using sdk::test::WriteFile;

// What the result callback was called with; it runs on the library's receive thread.
std::mutex g_callsMu;
std::vector<std::string> g_calls;
void ResultCb(int result, const char* text) {
  std::lock_guard lock(g_callsMu);
  g_calls.push_back(std::to_string(result) + ":" + (text ? text : "(null)"));
}
std::vector<std::string> Calls() {
  std::lock_guard lock(g_callsMu);
  return g_calls;
}
void FlaggedCb(int, int, const char*) {}
void CodeCb(int) {}
void PointCb(Unit10PointRecord*) {}

class SdkExportsTest : public ::testing::Test {
 public:
  void SetUp() override {
    mw::testing::sdkterminal::fakehid::Reset();
    {
      std::lock_guard lock(g_callsMu);
      g_calls.clear();
    }
    mw::testing::support::StartRuntimeThreads();
    tasks_ = mw::testing::support::ProcessThreads();
    fs::create_directories(folder_);
    ::chmod((home_ + "/Temp").c_str(), 0700);
    ::chmod(folder_.c_str(), 0700);
  }
  void TearDown() override {
    if (sdk_) {
      ASSERT_EQ(dlclose(sdk_), 0);
      EXPECT_EQ(dlopen(SDK_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped";
      // A joined thread's task goes a moment after its join has returned.
      EXPECT_TRUE(mw::testing::support::Eventually([&] {
        return mw::testing::support::ProcessThreads() == tasks_;
      })) << mw::testing::support::ProcessThreads()
          << " threads, " << tasks_ << " before: a thread of the library is left";
    }
    mw::testing::sdkterminal::fakehid::Reset();
  }
  // Opens the library; with usb, a terminal is plugged in first and the device made (its clock
  // order) before the record is cleared.
  void Open(bool usb = true) {
    if (usb) mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
    sdk_ = dlopen(SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sdk_, nullptr) << dlerror();
  }
  template <class F>
  F* Fn(const char* name) {
    void* f = dlsym(sdk_, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F*>(f);
  }
  void Settle() {
    ASSERT_EQ(Fn<int()>("WYQ_DeviceOnline")(), 0);
    mw::testing::sdkterminal::fakehid::ClearRecord();
  }
  std::string Log() const { return ReadFile(folder_ + "/DeviceServer.log"); }

  const std::string home_ = mw::testing::support::MakeTestDir("sdkexports-");
  mw::testing::support::ScopedEnv xdg_{"XDG_DATA_HOME", home_};
  const std::string folder_ = home_ + "/Temp/unit10-demo-dir";
  void* sdk_ = nullptr;
  size_t tasks_ = 0;
};

// One row per export: the call, its result, and what the terminal receives (the order text,
// then the bytes of each file sent after it); nothing for an empty list.
struct Row {
  const char* name;
  std::function<int(SdkExportsTest&)> call;
  int result;
  std::vector<std::string> sent;
  std::vector<std::string> files = {};
};

TEST_F(SdkExportsTest, EachExportSendsItsOrder) {
  const std::string dir = mw::testing::support::MakeTestDir("sdkexports-files-");
  const std::string doc = dir + "/doc.pdf", page = dir + "/page.html", song = dir + "/a.mp3";
  WriteFile(doc, "PDF-1");
  WriteFile(page, "<p>x</p>");
  WriteFile(song, "ID3..");
  const std::string missing = dir + "/missing";
  using R = SdkExportsTest&;
  const std::vector<Row> rows = {
      {"CancelOperate",
       [](R t) { return t.Fn<int()>("WYQ_CancelOperate")(); },
       0,
       {R"({"WYQ_CancelOperate":"0","order":3872,"type":"1"})"}},
      {"GetLogFile",
       [](R t) { return t.Fn<int()>("WYQ_GetLogFile")(); },
       0,
       {R"({"WYQ_GetLogTxtFile":"0","order":4061,"type":"1"})"}},
      {"StartLiveDetection",
       [](R t) {
         return t.Fn<int(Unit10FlaggedResultCallback)>("WYQ_StartLiveDetection")(FlaggedCb);
       },
       0,
       {R"({"WYQ_StartLiveDetection":"0","order":3844,"type":"1"})"}},
      {"StartPreview",
       [](R t) { return t.Fn<int(Unit10ResultCallback)>("WYQ_StartPreview")(ResultCb); },
       0,
       {R"({"WYQ_StartPreview":"0","order":3849,"type":"1"})"}},
      {"IMGFileDelete",
       [](R t) { return t.Fn<int(const char*)>("WYQ_IMGFileDelete")("a.jpg,b.jpg"); },
       0,
       {R"({"WYQ_FileDelete":"a.jpg,b.jpg","order":3861,"type":"1"})"}},
      {"GetQRCode",
       [](R t) {
         return t.Fn<int(Unit10ResultCallback, const char*)>("WYQ_GetQRCode")(ResultCb,
                                                                              R"({"a":1})");
       },
       0,
       {R"({"WYQ_GetQRCode":"{\"a\":1}","order":3892,"type":"1"})"}},
      {"StartAppraise",
       [](R t) {
         return t.Fn<int(Unit10ResultCallback, const char*)>("WYQ_StartAppraise")(ResultCb, "[1]");
       },
       0,
       {R"({"WYQ_StartAppraise":"[1]","order":3908,"type":"1"})"}},
      {"StartAppraise null json",
       [](R t) {
         return t.Fn<int(Unit10ResultCallback, const char*)>("WYQ_StartAppraise")(ResultCb, "null");
       },
       -1,
       {}},
      {"ReadID null name",
       [](R t) {
         return t.Fn<int(const char*, const char*, Unit10ResultCallback)>("WYQ_ReadID")(
             nullptr, "110", ResultCb);
       },
       0,
       {R"({"WYQ_ReadID":"{\"idnum\":\"110\",\"name\":\"\",\"timeout\":\"0\"}","order":3846,"type":"1"})"}},
      {"StartFace GBK name",
       [](R t) {
         return t.Fn<int(const char*, const char*, Unit10ResultCallback)>("WYQ_StartFace")(
             Gbk("张三").c_str(), "7", ResultCb);
       },
       0,
       {R"({"WYQ_StartFace":"{\"idnum\":\"7\",\"name\":\"张三\"}","order":3845,"type":"1"})"}},
      {"ReadFingerprintNoSave",
       [](R t) {
         return t.Fn<int(int, int, int, Unit10FlaggedResultCallback)>("WYQ_ReadFingerprintNoSave")(
             2, 30, 1, FlaggedCb);
       },
       0,
       {R"({"WYQDOLV_ReadFingerprint":"{\"FingerType\":1,\"count\":2,\"timeout\":30}","order":3847,"type":"1"})"}},
      {"StartKeyboard",
       [](R t) {
         return t.Fn<int(int, int, int, Unit10ResultCallback)>("WYQ_StartKeyboard")(60, 1, 0,
                                                                                    ResultCb);
       },
       0,
       {R"({"WYQ_Keyboard":"{\"isPassword\":0,\"ret\":1,\"time\":60}","order":3877,"type":"1"})"}},
      {"SignNameCopy width 0",
       [](R t) {
         return t.Fn<int(const char*, int, const char*, int, Unit10ResultCallback)>(
             "WYQ_SignNameCopy")("T", 0, "c", 3, ResultCb);
       },
       0,
       {R"({"WYQDOLV_SignName":"{\"Title\":\"T\",\"copyinfo\":\"c\",\"linewidth\":2,\"number\":3}","order":3842,"type":"1"})"}},
      {"SignNameCopy width 7",
       [](R t) {
         return t.Fn<int(const char*, int, const char*, int, Unit10ResultCallback)>(
             "WYQ_SignNameCopy")(nullptr, 7, nullptr, 1, ResultCb);
       },
       0,
       {R"({"WYQDOLV_SignName":"{\"Title\":\"\",\"copyinfo\":\"\",\"linewidth\":17,\"number\":1}","order":3842,"type":"1"})"}},
      {"SignNameEx",
       [](R t) {
         return t.Fn<int(const char*, const char*, int, Unit10CodeCallback)>("WYQ_SignNameEx")(
             nullptr, nullptr, 3, CodeCb);
       },
       0,
       {R"({"WYQ_SignNameEx":"{\"linewidth\":7,\"timeout\":\"\"}","order":3841,"type":"1"})"}},
      {"SignNamePointEx isPoints 0",
       [](R t) {
         return t.Fn<int(int, const char*, const char*, const char*, int, Unit10CodeCallback,
                         Unit10PointCallback)>("WYQ_SignNamePointEx")(0, "T", nullptr, nullptr, 4,
                                                                      CodeCb, PointCb);
       },
       0,
       {R"({"WYQ_SignNameEx":"{\"Title\":\"T\",\"isPoints\":0,\"linewidth\":10,\"timeout\":\"\"}","order":3841,"type":1})"}},
      {"GetFrame",
       [](R t) {
         return t.Fn<int(const char*, Unit10CodeCallback)>("WYQ_GetFrame")(nullptr, CodeCb);
       },
       0,
       {R"({"WYQ_GetFrame":"7","order":3843,"stringarray":["640","480","0"],"type":"1"})"}},
      {"GetFrameVideo mode 2",
       [](R t) {
         const char* params[] = {"9"};
         return t.Fn<int(const char*, const char*, const char**, Unit10CodeCallback)>(
             "WYQ_GetFrameVideo")(nullptr, "2", params, CodeCb);
       },
       0,
       {R"({"WYQ_GetFrame":"2","order":3843,"stringarray":["9"],"type":"1"})"}},
      {"GetFrameVideo mode 5",
       [](R t) {
         return t.Fn<int(const char*, const char*, const char**, Unit10CodeCallback)>(
             "WYQ_GetFrameVideo")(nullptr, "5", nullptr, CodeCb);
       },
       0,
       {R"({"WYQ_GetFrame":"5","order":3843,"type":"1"})"}},
      {"StartSign pen width",
       [](R t) {
         return t.Fn<int(const char*, Unit10ResultCallback)>("WYQ_StartSign")(
             R"({"x":1,"penWidth":"3"})", ResultCb);
       },
       0,
       {R"({"WYQ_StartSign2":"{\"penWidth\":\"7\",\"x\":1}","order":4001,"type":"1"})"}},
      {"StartSign kept as it is",
       [](R t) {
         return t.Fn<int(const char*, Unit10ResultCallback)>("WYQ_StartSign")(R"({"b":1, "a":2})",
                                                                              ResultCb);
       },
       0,
       {R"({"WYQ_StartSign2":"{\"b\":1, \"a\":2}","order":4001,"type":"1"})"}},
      {"StartSign number where a text is read",
       [](R t) {
         return t.Fn<int(const char*, Unit10ResultCallback)>("WYQ_StartSign")(R"({"penWidth":3})",
                                                                              ResultCb);
       },
       -1,
       {}},
      {"PDFConfirm",
       [doc](R t) {
         return t.Fn<int(const char*, const char*, int, const char*, int, Unit10ResultCallback)>(
             "WYQDOLV_PDFConfirm")("T", doc.c_str(), 30, "1", 2, ResultCb);
       },
       0,
       {R"({"WyQDOLV_PDFConfirmCB":"{\"ButtonStatus\":\"1\",\"FileType\":2,\"Timeout\":\"30\",\"Title\":\"T\"}","filename":["doc.pdf","5"],"order":3921,"type":"2"})"},
       {"PDF-1"}},
      {"PDFConfirm missing file",
       [missing](R t) {
         return t.Fn<int(const char*, const char*, int, const char*, int, Unit10ResultCallback)>(
             "WYQDOLV_PDFConfirm")("T", missing.c_str(), 30, "1", 2, ResultCb);
       },
       -6,
       {}},
      {"BD_Face_Dll_Install type 1",
       [](R t) {
         return t.Fn<int(int, const char*, Unit10ResultCallback)>("WYQ_BD_Face_Dll_Install")(
             1, nullptr, ResultCb);
       },
       0,
       {R"({"WYQ_BD_Face_Dll_Install":"{\"type\":1}","order":4007,"type":"1"})"}},
      {"BD_Face_Dll_Install type 2",
       [doc](R t) {
         return t.Fn<int(int, const char*, Unit10ResultCallback)>("WYQ_BD_Face_Dll_Install")(
             2, doc.c_str(), ResultCb);
       },
       0,
       {R"({"WYQ_BD_Face_Dll_Install":"{\"type\":2}","filename":["doc.pdf","5"],"order":4007,"type":"2"})"},
       {"PDF-1"}},
      {"BD_Face_Dll_Install type 2 without a path",
       [](R t) {
         return t.Fn<int(int, const char*, Unit10ResultCallback)>("WYQ_BD_Face_Dll_Install")(
             2, nullptr, ResultCb);
       },
       0,
       {R"({"WYQ_BD_Face_Dll_Install":"{\"type\":2}","order":4007,"type":"2"})"}},
      {"BD_Face_Dll_Install type 3",
       [](R t) {
         return t.Fn<int(int, const char*, Unit10ResultCallback)>("WYQ_BD_Face_Dll_Install")(
             3, nullptr, ResultCb);
       },
       0,
       {}},
      {"HTMLSN with its page",
       [page](R t) { return t.Fn<int(const char*, const char*)>("WYQ_HTMLSN")("n", page.c_str()); },
       0,
       {R"({"WYQ_HtmlSN":"{\"html_name\":\"n\",\"html_path\":\")" + page +
        R"(\"}","filename":["page.html","8"],"order":3961,"type":"2"})"},
       {"<p>x</p>"}},
      {"HTMLSN without a page",
       [missing](R t) {
         return t.Fn<int(const char*, const char*)>("WYQ_HTMLSN")("n", missing.c_str());
       },
       0,
       {R"({"WYQ_HtmlSN":"{\"html_name\":\"n\",\"html_path\":\")" + missing +
        R"(\"}","order":3961,"type":"1"})"}},
      {"InputMP3File sent",
       [song](R t) {
         return t.Fn<int(const char*, const char*)>("WYQ_InputMP3File")(song.c_str(), "3");
       },
       0,
       {R"({"WYQDOLV_InputMP3":"{\"mp3order\":\"3\"}","filename":["a.mp3","5"],"order":3973,"type":"2"})"},
       {"ID3.."}},
      {"InputMP3File order 0",
       [song](R t) {
         return t.Fn<int(const char*, const char*)>("WYQ_InputMP3File")(song.c_str(), "0");
       },
       0,
       {R"({"WYQDOLV_InputMP3":"{\"mp3order\":\"0\"}","filename":["a.mp3","5"],"order":3973,"type":"1"})"}},
      {"InputMP3File missing file",
       [missing](R t) {
         return t.Fn<int(const char*, const char*)>("WYQ_InputMP3File")(missing.c_str(), "0");
       },
       -6,
       {}},
      {"SetIMGFileList",
       [doc](R t) { return t.Fn<int(int, const char*)>("WYQ_SetIMGFileList")(2, doc.c_str()); },
       0,
       {R"({"WYQ_FileUpload":"2","filename":["doc.pdf","5"],"order":3860,"type":"2"})"},
       {"PDF-1"}},
      {"UpdateFile",
       [doc](R t) { return t.Fn<int(const char*)>("WYQ_UpdateFile")(doc.c_str()); },
       0,
       {R"({"filename":["doc.pdf","5"],"order":3862,"type":"2"})"},
       {"PDF-1"}},
      {"UpdateFile empty path",
       [](R t) { return t.Fn<int(const char*)>("WYQ_UpdateFile")(""); },
       -1,
       {}},
      {"StartPDFSignWithClickPos",
       [](R t) {
         return t.Fn<int(const char*, Unit10ResultCallback)>("WYQ_StartPDFSignWithClickPos")(
             R"({"pdfBase64":"JVBERg==","penWidth":4,"page":1})", ResultCb);
       },
       0,
       {R"({"WYQ_StartPDFSignWithClickPos":"{\"page\":1,\"penWidth\":\"10\"}","filename":["temp_01.pdf","4"],"order":4000,"type":"2"})"},
       {"%PDF"}},
      {"StartPDFSignWithClickPos without the PDF",
       [](R t) {
         return t.Fn<int(const char*, Unit10ResultCallback)>("WYQ_StartPDFSignWithClickPos")(
             R"({"penWidth":4})", ResultCb);
       },
       -6,
       {}},
      {"StartScreenCapture",
       [](R t) {
         return t.Fn<int(unsigned long, int, int, int, int)>("WYQ_StartScreenCapture")(0, 0, 0, 10,
                                                                                       10);
       },
       0,
       {R"({"WYQ_StartScreenCapture":"1","order":3848,"type":"1"})"}},
      {"stopScreenCapture", [](R t) { return t.Fn<int()>("WYQ_stopScreenCapture")(); }, 0, {}},
      {"stopPreview", [](R t) { return t.Fn<int()>("WYQ_stopPreview")(); }, 0, {}},
      {"DeviceOnline", [](R t) { return t.Fn<int()>("WYQ_DeviceOnline")(); }, 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Open();
    Settle();
    EXPECT_EQ(row.call(*this), row.result);
    std::vector<std::string> frames, files;
    for (const auto& s : sdk::test::Sent()) (s.file ? files : frames).push_back(s.bytes);
    EXPECT_EQ(frames, row.sent);
    EXPECT_EQ(files, row.files);
    TearDown();
    sdk_ = nullptr;
    SetUp();
  }
}

TEST_F(SdkExportsTest, QrCodeWithBadJsonHasFilledItsSlotAlready) {
  Open();
  Settle();
  EXPECT_EQ(Fn<int(Unit10ResultCallback, const char*)>("WYQ_GetQRCode")(ResultCb, "{nope"), -1);
  EXPECT_TRUE(mw::testing::sdkterminal::fakehid::Record().empty());
  mw::testing::sdkterminal::fakehid::Push(
      0x22FB, 0x2110, ReplyBodies(R"({"WYQ_GetQRCode":"code","order":3892,"type":"1"})"));
  EXPECT_TRUE(mw::testing::support::Eventually([] { return !Calls().empty(); }));
  EXPECT_EQ(Calls(), std::vector<std::string>{"0:code"});
}

TEST_F(SdkExportsTest, FirstExportWithAUsbTerminalSetsTheClockFirst) {
  Open();
  ASSERT_EQ(Fn<int()>("WYQ_CancelOperate")(), 0);
  const auto sent = sdk::test::Frames();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      sent[0],
      std::regex(R"(\{"UPDate":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","order":3925,"type":"1"\})")))
      << sent[0];
  EXPECT_EQ(sent[1], R"({"WYQ_CancelOperate":"0","order":3872,"type":"1"})");
}

TEST_F(SdkExportsTest, WithoutATerminalOrdersGiveMinusThreeAndSendNothing) {
  Open(false);
  EXPECT_EQ(Fn<int()>("BreakConnectingDevice")(), -1);  // no device yet
  EXPECT_EQ(Fn<int()>("WYQ_CancelOperate")(), -3);
  EXPECT_EQ(Fn<int(Unit10ResultCallback, const char*)>("WYQ_GetQRCode")(ResultCb, "{nope"), -3);
  char version[UNIT10_DLLVER_BUFFER];
  EXPECT_EQ(Fn<int(char*)>("WYQ_GetDLLVer")(version), 0);
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d)")))
      << version;
  EXPECT_EQ(Fn<int(char*)>("WYQ_GetSN")(nullptr), -1);
  EXPECT_TRUE(mw::testing::sdkterminal::fakehid::Record().empty());
  EXPECT_NE(Log().find(Gbk("设备不在线")), std::string::npos);
}

TEST_F(SdkExportsTest, HidapiStaysReachableThroughTheLibrary) {
  Open(false);
  EXPECT_NE(dlsym(sdk_, "hid_open"), nullptr);
  EXPECT_EQ(dlsym(sdk_, "_ZN3sdk12TerminalDevice8InstanceEv"), nullptr);  // kept inside
}

// A file's bytes as the terminal receives them when another follows: padded to whole reports.
std::string Padded(std::string bytes) {
  bytes.resize((bytes.size() + sdk::kReportBody - 1) / sdk::kReportBody * sdk::kReportBody, '\0');
  return bytes;
}

using PushFn = int(const char*);

TEST_F(SdkExportsTest, BatchStoresItsDocumentsAndSendsThemAfterTheOrder) {
  const std::string dir = mw::testing::support::MakeTestDir("sdkexports-batch-");
  WriteFile(dir + "/ext.pdf", "EXT-1");
  Open();
  Settle();
  const std::string json = R"({"title":"T","timeOut":"30","pdfArray":[)"
                           R"({"dataType":"1","fileType":"1","pdfFile":"JVBERg==","fileName":"A"},)"
                           R"({"dataType":"1","fileType":"1","pdfFile":"QUJD","fileName":"B"},)"
                           R"({"dataType":"1","fileType":"4","pdfFile":"QUJD","fileName":"X"},)"
                           R"({"dataType":"2","pdfFile":")" +
                           dir + R"(/ext.pdf","fileName":"E"}]})";
  ASSERT_EQ(Fn<PushFn>("WYQ_PushMultiDocument")(json.c_str()), 0);
  EXPECT_EQ(ReadFile(folder_ + "/temp0.pdf"), "%PDF");
  EXPECT_EQ(ReadFile(folder_ + "/temp1.pdf"), "ABC");
  EXPECT_FALSE(fs::exists(folder_ + "/temp2.pdf"));
  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "/temp0.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto sent = sdk::test::Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(
      sent[0].bytes,
      R"({"WYQ_BatchSign":{"fileName":["A","B","E"],"timeOut":"30","title":"T"},)"
      R"("filename":["temp0.pdf","4","temp1.pdf","3","ext.pdf","5"],"order":"3998","type":"2"})"
      "\n");
  EXPECT_TRUE(sent[1].file);
  EXPECT_EQ(sent[1].bytes, Padded("%PDF") + Padded("ABC") + "EXT-1");

  // A batch of no document is still the batch order.
  mw::testing::sdkterminal::fakehid::ClearRecord();
  ASSERT_EQ(Fn<PushFn>("WYQ_PushMultiDocument")("{}"), 0);
  EXPECT_EQ(sdk::test::Frames(),
            std::vector<std::string>{R"({"WYQ_BatchSign":{"timeOut":"","title":""},)"
                                     R"("order":"3998","type":"2"})"
                                     "\n"});
}

TEST_F(SdkExportsTest, BatchRefusesBadJsonBeforeSendingAnything) {
  Open();
  Settle();
  for (const char* json :
       {"{nope", "[1]", R"({"title":3})", R"({"pdfArray":[{"dataType":"1","fileType":"1"},2]})",
        R"({"pdfArray":[{"dataType":1}]})"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(Fn<PushFn>("WYQ_PushMultiDocument")(json), -1);
  }
  EXPECT_TRUE(mw::testing::sdkterminal::fakehid::Record().empty());
  EXPECT_FALSE(fs::exists(folder_ + "/temp0.pdf"));
}

TEST_F(SdkExportsTest, BatchFilesFromTheLimitOnAreRefused) {
  const std::string dir = mw::testing::support::MakeTestDir("sdkexports-limit-");
  const std::string big = dir + "/big.bin";
  WriteFile(big, std::string(10'240'000, 'b'));
  Open();
  Settle();
  const std::string json = R"({"pdfArray":[{"dataType":"1","fileType":"2","pdfFile":"QUJD"},)"
                           R"({"dataType":"2","pdfFile":")" +
                           big + R"("}]})";
  EXPECT_EQ(Fn<PushFn>("WYQ_PushMultiDocument")(json.c_str()), -15);
  EXPECT_TRUE(mw::testing::sdkterminal::fakehid::Record().empty());
  EXPECT_FALSE(fs::exists(folder_ + "/temp0.html")) << "a failed call leaves its documents";

  fs::resize_file(big, 10'239'999);
  EXPECT_EQ(Fn<PushFn>("WYQ_PushMultiDocument")(json.c_str()), 0);
  const auto sent = sdk::test::Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].bytes.find(R"("filename":["temp0.html","3","big.bin","10239999"])"),
            std::string::npos);
  EXPECT_EQ(sent[1].bytes.size(), sdk::kReportBody + 10'239'999u);
}

TEST_F(SdkExportsTest, BatchNeverWritesThroughAPlantedLink) {
  const std::string dir = mw::testing::support::MakeTestDir("sdkexports-link-");
  const std::string target = dir + "/victim";
  WriteFile(target, "keep");
  Open();
  Settle();
  fs::create_symlink(target, folder_ + "/temp0.pdf");
  const char* json = R"({"pdfArray":[{"dataType":"1","fileType":"1","pdfFile":"QUJD"}]})";
  EXPECT_EQ(Fn<PushFn>("WYQ_PushMultiDocument")(json), -6);
  EXPECT_EQ(ReadFile(target), "keep");
  EXPECT_TRUE(fs::is_symlink(folder_ + "/temp0.pdf"));
  EXPECT_TRUE(mw::testing::sdkterminal::fakehid::Record().empty());

  // A document the failing call made itself goes again; one that was there stays.
  fs::remove(folder_ + "/temp0.pdf");
  WriteFile(folder_ + "/temp1.pdf", "old");
  const std::string missing = dir + "/missing.pdf";
  const std::string two = R"({"pdfArray":[{"dataType":"1","fileType":"1","pdfFile":"QUJD"},)"
                          R"({"dataType":"1","fileType":"1","pdfFile":"QUJD"},)"
                          R"({"dataType":"2","pdfFile":")" +
                          missing + R"("}]})";
  EXPECT_EQ(Fn<PushFn>("WYQ_PushMultiDocument")(two.c_str()), -6);
  EXPECT_FALSE(fs::exists(folder_ + "/temp0.pdf"));
  EXPECT_EQ(ReadFile(folder_ + "/temp1.pdf"), "ABC");
}

using BufferFn = int(char*);

TEST_F(SdkExportsTest, SynchronousQueriesAnswerWithinTheirWait) {
  Open();
  Settle();
  mw::testing::sdkterminal::fakehid::Script(
      3864, ReplyBodies(R"({"WYQ_GetSN":"SN-42","order":3864,"type":"1"})"), 100);
  char out[UNIT10_SN_BUFFER];
  ASSERT_EQ(Fn<BufferFn>("WYQ_GetSN")(out), 0);
  EXPECT_STREQ(out, "SN-42");
  EXPECT_EQ(sdk::test::Frames(), std::vector<std::string>{R"({"order":3864,"type":"1"})"});

  mw::testing::sdkterminal::fakehid::ClearRecord();
  mw::testing::sdkterminal::fakehid::Script(
      3863, ReplyBodies(R"({"WYQ_GetVer":"V1.2","order":3863,"type":"1"})"));
  ASSERT_EQ(Fn<BufferFn>("WYQ_GetVer")(out), 0);
  EXPECT_STREQ(out, "V1.2");
  EXPECT_EQ(sdk::test::Frames(), std::vector<std::string>{R"({"order":3863,"type":"1"})"});

  mw::testing::sdkterminal::fakehid::ClearRecord();
  mw::testing::sdkterminal::fakehid::Script(
      3956, ReplyBodies(R"({"WYQ_GetDeviceModule":"2","order":3956,"type":"1"})"));
  EXPECT_EQ(Fn<int(int)>("WYQ_GetDeviceModule")(4), 0);
  EXPECT_EQ(sdk::test::Frames(),
            std::vector<std::string>{R"({"WYQ_GetDeviceModule":"4","order":3956,"type":"1"})"});
}

TEST_F(SdkExportsTest, SynchronousQueriesGiveUpAtTheirWaitAndIgnoreLateAnswers) {
  Open();
  Settle();
  char out[UNIT10_VER_BUFFER] = "untouched";
  mw::testing::sdkterminal::fakehid::Script(
      3863, ReplyBodies(R"({"WYQ_GetVer":"LATE","order":3863,"type":"1"})"), 2600);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fn<BufferFn>("WYQ_GetVer")(out), -2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_STREQ(out, "untouched");
  // The late answer's handling must be over before the next call waits, or it would fairly
  // count as an answer to it: the SDK has come back for more after reading it.
  ASSERT_TRUE(mw::testing::support::Eventually(
      [] { return mw::testing::sdkterminal::fakehid::ScriptedBodiesTaken(0x22FB, 0x2110); }));
  EXPECT_NE(Log().find("LATE"), std::string::npos);

  mw::testing::sdkterminal::fakehid::Script(
      3863, ReplyBodies(R"({"WYQ_GetVer":"NEXT","order":3863,"type":"1"})"), 200);
  EXPECT_EQ(Fn<BufferFn>("WYQ_GetVer")(out), 0);
  EXPECT_STREQ(out, "NEXT");
  EXPECT_EQ(Fn<int(int)>("WYQ_GetDeviceModule")(1), -2);
}

// Whether the peer has received, in one of its packets, the ASCII text.
bool PeerGot(mw::testing::sdkterminal::TcpPeer& peer, const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += {'\0', c};
  return mw::testing::support::Eventually(
      [&] { return peer.Received(0, 0ms).find(wide) != std::string::npos; }, 5s);
}

// The descriptors of this process's sockets connected to the port.
std::vector<int> SocketsTo(uint16_t port) {
  std::vector<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
      fds.push_back(fd);
  }
  return fds;
}

TEST_F(SdkExportsTest, ConfigNetworkSwitchesToTcpAndClosesTheOldSocket) {
  mw::testing::sdkterminal::TcpPeer first, second;
  Open(false);
  auto config = Fn<int(const char*, uint16_t)>("ConfigNetwork");
  auto brk = Fn<int()>("BreakConnectingDevice");
  ASSERT_EQ(config("127.0.0.1", first.Port()), 0);
  ASSERT_TRUE(first.WaitConnected());
  EXPECT_TRUE(PeerGot(first, R"("order":3925)"));
  EXPECT_EQ(SocketsTo(first.Port()).size(), 1u);
  EXPECT_NE(Log().find(Gbk("TCP连接设备成功")), std::string::npos);

  // In TCP mode the online check passes without a USB terminal; the second open does not.
  EXPECT_EQ(Fn<int()>("WYQ_DeviceOnline")(), 0);
  EXPECT_EQ(Fn<int(unsigned long, int, int, int, int)>("WYQ_StartScreenCapture")(0, 0, 0, 9, 9),
            -3);

  ASSERT_EQ(config("127.0.0.1", second.Port()), 0);
  ASSERT_TRUE(second.WaitConnected());
  EXPECT_TRUE(SocketsTo(first.Port()).empty()) << "the old socket is still open";
  EXPECT_EQ(SocketsTo(second.Port()).size(), 1u);

  EXPECT_EQ(brk(), 0);
  EXPECT_TRUE(SocketsTo(second.Port()).empty());
  EXPECT_EQ(brk(), -1);
  EXPECT_EQ(Fn<int()>("WYQ_DeviceOnline")(), -3);
  EXPECT_EQ(config("127.0.0.1", 1), -1);
  EXPECT_NE(Log().find(Gbk("TCP连接设备失败")), std::string::npos);
}

TEST_F(SdkExportsTest, ConfigNetworkFromUsbClosesTheTerminalFirst) {
  mw::testing::sdkterminal::TcpPeer peer;
  Open();
  Settle();
  ASSERT_EQ(Fn<int(const char*, uint16_t)>("ConfigNetwork")("127.0.0.1", peer.Port()), 0);
  EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(), 0);
  EXPECT_NE(Log().find(Gbk("断开HID，TCP连接设备成功")), std::string::npos);
  EXPECT_EQ(Fn<int()>("WYQ_CancelOperate")(), 0);
  EXPECT_TRUE(mw::testing::sdkterminal::fakehid::Record().empty());
  EXPECT_TRUE(PeerGot(peer, "WYQ_CancelOperate"));
}

// How many times the log holds the (UTF-8) text.
size_t Count(const std::string& log, const std::string& utf8) {
  size_t n = 0;
  for (size_t at = log.find(Gbk(utf8)); at != std::string::npos; at = log.find(Gbk(utf8), at + 1))
    ++n;
  return n;
}

// A host whose callback starts the next capture from inside its first call.
std::atomic<int> g_delivered{0};
std::function<void()> g_again;
void Delivered() {
  if (g_delivered++ == 0) g_again();
}
void AgainCode(int) { Delivered(); }
void AgainResult(int, const char*) { Delivered(); }
void AgainFlagged(int, int, const char*) { Delivered(); }
std::atomic<int> g_markers{0};
void Marker(int, const char*) { ++g_markers; }

TEST_F(SdkExportsTest, ACaptureStartedInsideTheCallbackKeepsItsCallback) {
  const std::string out = mw::testing::support::MakeTestDir("sdkexports-again-");
  const std::string xml = out + "/s.xml", png = out + "/s.png";
  struct Case {
    const char* name;
    int order;
    std::string reply;
    std::function<int(SdkExportsTest&)> start;
    const char* logged;  // the line each delivery writes
  };
  using R = SdkExportsTest&;
  const std::vector<Case> cases = {
      {"fingerprint", 3847,
       mw::testing::sdkterminal::fakehid::ReplyWithFiles(
           "WYQDOLV_ReadFingerprint", 3847,
           {{"fp.bmp", mw::testing::sdkterminal::fakehid::TinyBmp()}}),
       [](R t) {
         return t.Fn<int(int, int, int, Unit10FlaggedResultCallback)>("WYQ_ReadFingerprintNoSave")(
             5, 0, 1, AgainFlagged);
       },
       "指纹回调返回：0"},
      {"signature", 3841,
       mw::testing::sdkterminal::fakehid::ReplyWithFiles("WYQ_SignNameEx", 3841,
                                                         {{"a.xml", "<x/>"}, {"a.png", "PNG"}}),
       [&](R t) {
         return t.Fn<int(const char*, const char*, int, Unit10CodeCallback)>("WYQ_SignNameEx")(
             xml.c_str(), png.c_str(), 3, AgainCode);
       },
       "手写签字回调返回：0"},
      {"signing on the PDF", 4001,
       mw::testing::sdkterminal::fakehid::ReplyWithFiles("WYQ_StartSign2", 4001,
                                                         {{"b.xml", "<y/>"}, {"b.png", "PNG2"}}),
       [](R t) {
         return t.Fn<int(const char*, Unit10ResultCallback)>("WYQ_StartSign")("{}", AgainResult);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    Settle();
    g_delivered = 0;
    g_markers = 0;
    g_again = [&] { EXPECT_EQ(c.start(*this), 0); };
    mw::testing::sdkterminal::fakehid::Script(c.order, c.reply);
    ASSERT_EQ(c.start(*this), 0);
    EXPECT_TRUE(mw::testing::support::Eventually([] { return g_delivered == 2; })) << g_delivered;
    // One delivery per order: the same reply once more, unasked, reaches nobody; the
    // keyboard's answer behind it shows it has been handled.
    ASSERT_EQ(Fn<int(int, int, int, Unit10ResultCallback)>("WYQ_StartKeyboard")(0, 0, 0, Marker),
              0);
    mw::testing::sdkterminal::fakehid::Push(
        0x22FB, 0x2110, c.reply + ReplyBodies(R"({"WYQ_Keyboard":"1","order":3877,"type":"1"})"));
    ASSERT_TRUE(mw::testing::support::Eventually([] { return g_markers == 1; }));
    EXPECT_EQ(g_delivered, 2);
    if (c.logged) {
      EXPECT_EQ(Count(Log(), c.logged), 2u);
    }
    TearDown();
    sdk_ = nullptr;
    SetUp();
  }
  g_again = nullptr;
}

void FrameCb(int result) {
  std::lock_guard lock(g_callsMu);
  g_calls.push_back("frame:" + std::to_string(result));
}

TEST_F(SdkExportsTest, FilesThatDoNotArriveWholeGiveTheCallbackTheirCode) {
  const std::string out = mw::testing::support::MakeTestDir("sdkexports-cut-");
  const std::string photo = out + "/photo.jpg";
  Open();
  Settle();
  auto frame = [&] {
    return Fn<int(const char*, Unit10CodeCallback)>("WYQ_GetFrame")(photo.c_str(), FrameCb);
  };
  auto frames = [] {
    std::lock_guard lock(g_callsMu);
    return g_calls;
  };
  // A name that is no plain file name: the file is refused.
  mw::testing::sdkterminal::fakehid::Script(3843, mw::testing::sdkterminal::fakehid::ReplyWithFiles(
                                                      "WYQ_GetFrame", 3843, {{"../p.jpg", "JPG"}}));
  ASSERT_EQ(frame(), 0);
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return frames().size() == 1; }));
  EXPECT_EQ(frames()[0], "frame:-6");

  // A video past the size cap: its reports are read to its end and dropped, and the reply
  // behind them is one again.
  const size_t size = static_cast<size_t>(sdk::kMaxPeerFileSize) + 1;
  std::string reply = ReplyBodies(R"({"WYQ_GetFrame":"0","filename":["v.mp4",")" +
                                  std::to_string(size) + R"("],"order":3843,"type":"2"})");
  reply += std::string((size + 511) / 512 * 512, 'v');
  reply += ReplyBodies(R"({"WYQ_GetFrame":"0","filename":["p.jpg","3"],"order":3843,"type":"2"})") +
           Padded("JPG");
  mw::testing::sdkterminal::fakehid::Script(3843, reply);
  ASSERT_EQ(frame(), 0);
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return frames().size() == 3; }, 60s));
  EXPECT_EQ(frames()[1], "frame:-4");
  EXPECT_EQ(frames()[2], "frame:0");
  EXPECT_EQ(ReadFile(photo), "JPG");
  fs::remove(photo);

  // A photo cut off: the terminal goes in the middle of it.
  mw::testing::sdkterminal::fakehid::Script(
      3843, ReplyBodies(R"({"WYQ_GetFrame":"0","filename":["c.jpg","1000"],)"
                        R"("order":3843,"type":"2"})") +
                std::string(512, 'c'));
  ASSERT_EQ(frame(), 0);
  ASSERT_TRUE(mw::testing::support::Eventually(
      [] { return mw::testing::sdkterminal::fakehid::ScriptedBodiesTaken(0x22FB, 0x2110); }));
  mw::testing::sdkterminal::fakehid::Unplug(0x22FB, 0x2110);
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return frames().size() == 4; }));
  EXPECT_EQ(frames()[3], "frame:-4");
  EXPECT_FALSE(fs::exists(photo));
  EXPECT_FALSE(fs::exists(folder_ + "/c.jpg"));
}

TEST_F(SdkExportsTest, AnOrderRightAfterTheTerminalIsPluggedBackGoesOut) {
  Open();
  Settle();
  mw::testing::sdkterminal::fakehid::Script(
      3872, ReplyBodies(R"({"WYQ_CancelOperate":"0","order":3872,"type":"1"})"));
  mw::testing::sdkterminal::fakehid::Unplug(0x22FB, 0x2110);
  mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
  EXPECT_EQ(Fn<int()>("WYQ_CancelOperate")(), 0);
  EXPECT_EQ(sdk::test::Frames(),
            std::vector<std::string>{R"({"WYQ_CancelOperate":"0","order":3872,"type":"1"})"});
  EXPECT_EQ(mw::testing::sdkterminal::fakehid::OpenHandles(), 1);
  // The answer comes in on the new handle.
  EXPECT_TRUE(mw::testing::support::Eventually(
      [&] { return Log().find(Gbk("设备返回Cancel成功")) != std::string::npos; }));
}

TEST_F(SdkExportsTest, AWorkFolderOthersMayEnterRefusesEveryCall) {
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  Open();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Fn<int()>("WYQ_DeviceOnline")(), -1);
  EXPECT_EQ(Fn<int()>("WYQ_CancelOperate")(), -1);
  char version[UNIT10_DLLVER_BUFFER];
  EXPECT_EQ(Fn<int(char*)>("WYQ_GetDLLVer")(version), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "KEL_Unit10_Server_SDK: the work folder cannot be used"), 1u) << err;
  EXPECT_NE(err.find("mode is not 0700"), std::string::npos) << err;
  EXPECT_NE(err.find(folder_), std::string::npos) << err;
  EXPECT_TRUE(mw::testing::sdkterminal::fakehid::Record().empty());
  EXPECT_FALSE(fs::exists(folder_ + "/DeviceServer.log"));

  // Made private, the folder serves from the next call on.
  ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
  EXPECT_EQ(Fn<int()>("WYQ_DeviceOnline")(), 0);
  EXPECT_NE(Log().find("KEL_Unit10_Server_SDK.dll__Ver"), std::string::npos);
}

TEST_F(SdkExportsTest, ClosingTheLibraryWhileRepliesStreamIn) {
  Open();
  Settle();
  for (int i = 0; i < 50; ++i)
    mw::testing::sdkterminal::fakehid::Push(
        0x22FB, 0x2110, ReplyBodies(R"({"WYQ_GetQRCode":"c","order":3892,"type":"1"})"));
  ASSERT_EQ(Fn<int(Unit10ResultCallback, const char*)>("WYQ_GetQRCode")(ResultCb, "{}"), 0);
  // TearDown closes it now: it must unmap and leave no thread behind.
}

}  // namespace
