#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/pmr1/enroll/enroll.h"
#include "mwservice/pmr1/log.h"
#include "platform/automation/apartment.h"
#include "testing/pmr1control/pmr1control.h"
#include "testing/pmr1enroll/fake_picture.h"
#include "testing/scriptedcontrol/control_env.h"
#include "testing/support/log_capture.h"

namespace mw::pmr1::enroll {
namespace {

namespace au = platform::automation;

// The test enrolment control, registered under the control's ProgID by the cases that want it.
class EnrollControlTest : public testing::scriptedcontrol::ControlEnv {
 protected:
  EnrollControlTest() : ControlEnv(testing::pmr1control::kDirEnv) {}
  void TearDown() override {
    SetDebug(false);
    ControlEnv::TearDown();
  }
  static void Register() {
    ASSERT_TRUE(testing::scriptedcontrol::RegisterControl(testing::pmr1control::kClsid,
                                                          MW_TEST_PMR1CONTROL));
    ASSERT_TRUE(testing::scriptedcontrol::RegisterProgId("ZavroEnrollCtrl.ZavroEnroll",
                                                         testing::pmr1control::kClsid));
  }
  // The control's calls since the mark, the objects' numbers left out.
  std::vector<std::string> CallsFrom(size_t mark) const {
    static const std::regex kNumber("#[0-9]+");
    std::vector<std::string> out;
    for (const auto& line : CallsSince(mark)) out.push_back(std::regex_replace(line, kNumber, ""));
    return out;
  }
};

using ControlCalls = std::vector<std::string>;
const ControlCalls kWholeCapture = {"+Pmr1Control", "Initialize()",       "OpenDevice(3)",
                                    "Enroll()",     "GetMixedImage(100)", "CloseDevice()",
                                    "Finalize()",   "-Pmr1Control"};

TEST_F(EnrollControlTest, NothingRegisteredFailsTheCreation) {
  const std::string error = "创建PMR1.0采集控件失败: 没有注册类";
  EXPECT_EQ(EnrollImpClientCom().Enroll(3, 100).error().message, error);
  EXPECT_EQ(EnrollImpClientCom().EnrollImageInfo(3, 100).error().message, error);
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(au::IsInitialized());
}

// A capture calls the control in order and releases it; the thread's initialisation is left
// as it was found.
TEST_F(EnrollControlTest, ACaptureCallsTheControlInOrder) {
  Register();
  auto image = Client("com").Enroll(3, 100);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(*image, testing::pmr1enroll::kPictureB64);
  EXPECT_EQ(CallsFrom(0), kWholeCapture);
  EXPECT_FALSE(au::IsInitialized());

  ASSERT_EQ(au::CoInitialize(), au::S_OK);
  const size_t mark = Calls().size();
  auto info = EnrollImpClientCom().EnrollImageInfo(2, 60);
  EXPECT_TRUE(au::IsInitialized());
  au::CoUninitialize();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(std::string(info->image.begin(), info->image.end()),
            *common::Base64Decode(testing::pmr1enroll::kPictureB64));
  EXPECT_EQ(info->width, testing::pmr1enroll::kPictureWidth);
  EXPECT_EQ(info->height, testing::pmr1enroll::kPictureHeight);
  EXPECT_EQ(info->dpi, 0);
  EXPECT_EQ(CallsFrom(mark),
            (ControlCalls{"+Pmr1Control", "Initialize()", "OpenDevice(2)", "Enroll()",
                          "GetMixedImage(60)", "CloseDevice()", "Finalize()", "-Pmr1Control"}));
}

// The first step that fails is the answer; what was set up is undone in reverse order, and a
// failing clean-up changes nothing.
TEST_F(EnrollControlTest, FailuresStillCleanUp) {
  Register();
  struct Case {
    const char* script;
    const char* error;  // empty: the picture comes back
    ControlCalls calls;
  };
  const Case cases[] = {
      {R"({"Initialize":{"hr":-2147467259,"desc":"驱动未安装"}})",
       "驱动未安装",
       {"+Pmr1Control", "Initialize()", "-Pmr1Control"}},
      {R"({"OpenDevice":{"hr":-2147467259}})",
       "未指定的错误",
       {"+Pmr1Control", "Initialize()", "OpenDevice(3)", "Finalize()", "-Pmr1Control"}},
      {R"({"Enroll":{"hr":-2147467259,"desc":"用户取消签名"}})",
       "用户取消签名",
       {"+Pmr1Control", "Initialize()", "OpenDevice(3)", "Enroll()", "CloseDevice()", "Finalize()",
        "-Pmr1Control"}},
      {R"({"GetMixedImage":{"out":7}})", "GetMixedImage返回值不是文本", kWholeCapture},
      {R"({"CloseDevice":{"hr":-2147467259,"desc":"设备忙"},"Finalize":{"hr":-2147467259}})", "",
       kWholeCapture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Script(c.script);
    const size_t mark = Calls().size();
    auto image = EnrollImpClientCom().Enroll(3, 100);
    if (*c.error) {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().message, c.error);
    } else {
      EXPECT_EQ(image, testing::pmr1enroll::kPictureB64);
    }
    EXPECT_EQ(CallsFrom(mark), c.calls);
  }
}

TEST_F(EnrollControlTest, ImageInfoNeedsAGif) {
  Register();
  const std::pair<const char*, const char*> cases[] = {
      {"", "未获取到签字图片"},
      {"@@@@", "illegal base64 data at input byte 0"},
      {"iVBORw0KGgo=", "not GIF"},  // the start of a PNG
  };
  for (const auto& [picture, error] : cases) {
    SCOPED_TRACE(picture);
    Script(R"({"GetMixedImage":{"out":")" + std::string(picture) + R"("}})");
    EXPECT_EQ(EnrollImpClientCom().EnrollImageInfo(3, 100).error().message, error);
  }
  // Enroll hands the text on as it came.
  Script(R"({"GetMixedImage":{"out":""}})");
  EXPECT_EQ(EnrollImpClientCom().Enroll(3, 100), "");
}

TEST_F(EnrollControlTest, DebugLinesTellEachStep) {
  Register();
  testing::support::LogCapture log;
  SetDebug(true);
  Script(R"({"Enroll":{"hr":-2147467259,"desc":"用户取消签名"},
             "CloseDevice":{"hr":-2147467259,"desc":"设备忙"}})");
  ASSERT_FALSE(EnrollImpClientCom().Enroll(3, 100));
  const std::string text = log.Text();
  size_t at = 0;
  for (const char* step :
       {"begin create zavro Enroll Control", "Create ok", "Initialize ok", "OpenDevice ok",
        "Enroll error=用户取消签名", "CloseDevice error:设备忙", "Finalize ok", "Destroy ok"}) {
    at = text.find(std::string("pmr1 Enroll ") + step + "\n", at);
    EXPECT_NE(at, std::string::npos) << step << "\n" << text;
    if (at == std::string::npos) return;
  }
}

}  // namespace
}  // namespace mw::pmr1::enroll
