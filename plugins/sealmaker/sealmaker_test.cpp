// The seal-maker plug-in through a host, over the test seal-making control
// (testing/sealcontrol), and its own Base64 for the name keys.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <functional>

#include "platform/codepage.h"
#include "plugins/frame/base64.h"
#include "plugins/sealmaker/name_base64.h"
#include "plugins/sealmaker/seal_interfaces.h"
#include "testing/pluginhost/plugin_host.h"
#include "testing/scriptedcontrol/control_env.h"

namespace plugins::sealmaker {
namespace {

using namespace std::string_literals;
using mw::testing::pluginhost::PluginHost;

constexpr const char* kFirst = R"({"msg":"Calling CreateSealInfo function first, please!","ret":0})"
                               "\n";
constexpr const char* kUnknownError = R"({"ret":-1,"msg":"unknown error!"})";

std::string B64(const std::string& s) { return frame::Base64Encode(s); }

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

// A full description; `change` alters it before it is written.
std::string SealRequest(const std::function<void(Json::Value&)>& change = {}) {
  Json::Value r;
  r["UserName"] = B64("张三");
  r["SealName"] = B64("合同专用章");
  r["Holder"] = B64("李四");
  r["IDCard"] = "11010119900307123X";
  r["Phone"] = "13800000000";
  r["EnableDate"] = 20240101;
  r["DisableDate"] = 20341231;
  r["SealPicWidth"] = 160;
  r["SealPicHeight"] = 120;
  r["InputTransPicB64"] = "iVBORw0KGgo=";
  r["disabledKeyname"] = B64("旧钥匙");
  r["CertSubjectCN"] = B64("某公司");
  if (change) change(r);
  return "1|CreateSealInfo|" + Compact(r);
}

class SealMakerPluginTest : public mw::testing::scriptedcontrol::ControlEnv {
 protected:
  SealMakerPluginTest() : ControlEnv("MW_TEST_SEALCONTROL_DIR") {}
  void Register() {
    ASSERT_TRUE(mw::testing::scriptedcontrol::RegisterControl(kControlClsid, MW_TEST_SEALCONTROL));
  }
  std::string Call(PluginHost& host, const std::string& request) {
    auto r = host.Handle(request.c_str());
    EXPECT_EQ(r.rc, 0) << request;
    return r.text.value_or("(null)");
  }
  // The name part of a request, with the reply JSON after it.
  static std::string Reply(const std::string& request, const std::string& json) {
    const size_t second = request.find('|', 2);
    return request.substr(0, second) + "|" + json;
  }
};

TEST_F(SealMakerPluginTest, RepliesByteForByte) {
  Register();
  PluginHost host(MW_SEALMAKER_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  const std::string fail = "-2147467259";
  struct Step {
    std::string script;
    std::string request;
    std::string reply;  // the JSON after the name
  } steps[] = {
      {"{}", "1|MakeSeal|", kFirst},
      {"{}", "1|InputTransPicB64|", kFirst},  // no description to read either
      {"{}", "1|GetSealCount|", "{\"count\":0,\"ret\":0}\n"},
      {"{}", SealRequest(), "{\"msg\":\"\",\"ret\":0}\n"},
      {"{}", "1|InputTransPicB64|{}", "{\"msg\":\"\",\"picB64\":\"iVBORw0KGgo=\",\"ret\":0}\n"},
      {R"({"get_TransPicB64":{"hr":-2147467259,"desc":"x"}})", "1|InputTransPicB64|",
       "{\"msg\":\"error\",\"ret\":" + fail + "}\n"},
      {"{}", "1|MakeSeal|{}", "{\"msg\":\"\",\"ret\":0,\"sealSN\":\"SEAL0001\"}\n"},
      {"{}", "1|GetSealCount|{}", "{\"count\":1,\"ret\":0}\n"},
      // The seal is made, its serial number cannot be read.
      {R"({"get_SealSN":{"hr":-2147467259,"desc":"x"}})", "1|MakeSeal|",
       "{\"msg\":\"error\",\"ret\":" + fail + "}\n"},
      // A failed MakeSeal answers the control's own text, not the error description.
      {R"({"MakeSeal":{"hr":-2147024809,"desc":"描述"},"GetErrMsg":{"out":"印章名称重复"}})",
       "1|MakeSeal|", "{\"msg\":\"印章名称重复\",\"ret\":-2147024809}\n"},
      {"{}", "1|DeleteSeal_s|{\"sealSN\":\"SEAL9999\"}", "{\"msg\":\"delete error\",\"ret\":1}\n"},
      // The control's text as it is in the ANSI code page.
      {"{}", "1|GetErrMsg|{\"index\":3}",
       "{\"msg\":\"" + *platform::Utf8ToGbk("印章不存在") + "\",\"ret\":0}\n"},
      {"{}", "1|DeleteSeal_s|{\"sealSN\":\"SEAL0001\"}", "{\"msg\":\"\",\"ret\":0}\n"},
      {R"({"DeleteSeal_s":{"hr":-2147467259,"desc":"描述"},"GetErrMsg":{"out":"设备忙"}})",
       "1|DeleteSeal_s|{\"sealSN\":\"SEAL0002\"}", "{\"msg\":\"设备忙\",\"ret\":" + fail + "}\n"},
      {R"({"GetErrMsg":{"hr":-2147467259,"desc":"控件忙 ☃"}})", "1|GetErrMsg|",
       "{\"msg\":\"控件忙 ?\",\"ret\":" + fail + "}\n"},
      {R"({"GetSealCount":{"hr":-2147467259,"desc":"存储错误"}})", "1|GetSealCount|",
       "{\"msg\":\"存储错误\",\"ret\":" + fail + "}\n"},
      {R"({"GetSealCount":{"hr":-2147467259}})", "1|GetSealCount|",
       "{\"msg\":\"\",\"ret\":" + fail + "}\n"},
      {"{}", "1|GetSealCount|", "{\"count\":1,\"ret\":0}\n"},
      // A control that hands back no description leaves none held.
      {R"({"CreateSealInfo":{"hr":-2147467259,"desc":"x"}})", SealRequest(),
       "{\"msg\":\"\",\"ret\":" + fail + "}\n"},
      {"{}", "1|MakeSeal|", kFirst},
      {"{}", "1|makeseal|", "{\"msg\":\"消息错误\",\"ret\":-1}\n"},
      {"{}", "1|MakeSeal |{}", "{\"msg\":\"消息错误\",\"ret\":-1}\n"},
      {"{}", "1|GetErrMsg|{\"index\":\"1\"}", kUnknownError},
      {"{}", "1|GetErrMsg|[1]", kUnknownError},
      {"{}", "1|NoSuchMethod|{x",
       "{\"msg\":\"* Line 1, Column 2\\n  Missing '}' or object member name\\n\",\"ret\":-1}\n"},
  };
  for (const auto& s : steps) {
    Script(s.script);
    EXPECT_EQ(Call(host, s.request), Reply(s.request, s.reply)) << s.request;
  }
}

TEST_F(SealMakerPluginTest, CreateSealInfoReadsEveryKeyThenSetsTheDescriptionInOrder) {
  Register();
  PluginHost host(MW_SEALMAKER_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  // A name long enough to come broken into lines of 76 characters.
  std::string holder;
  for (int i = 0; i < 30; ++i) holder += "欧阳";
  std::string brokenHolder = B64(holder);
  for (size_t at = 76; at < brokenHolder.size(); at += 78) brokenHolder.insert(at, "\r\n");
  const std::string request = SealRequest([&](Json::Value& r) {
    r["Holder"] = brokenHolder;
    r["IDCard"] = "证号 110 ☃";                 // as it arrives, through GBK
    r["disabledKeyname"] = B64("旧钥匙\0尾"s);  // up to the first zero byte
    r["CertSubjectCN"] = B64("某公司 ☃");       // what GBK lacks becomes "?"
  });
  EXPECT_EQ(Call(host, request), "1|CreateSealInfo|{\"msg\":\"\",\"ret\":0}\n");
  const std::vector<std::string> made = {
      "+SealMakerControl#1",
      "CreateSealInfo()",
      "+SealInfo#1",
      "put_UserName(\"张三\")",
      "put_SealName(\"合同专用章\")",
      "put_Holder(\"" + holder + "\")",
      "put_IDCard(\"证号 110 ?\")",
      "put_Phone(\"13800000000\")",
      "put_EnableDate(20240101)",
      "put_DisableDate(20341231)",
      "put_SealPicWidth(160)",
      "put_SealPicHeight(120)",
      "put_TransPicB64(\"iVBORw0KGgo=\")",
      "put_DisabledKeyname(\"旧钥匙\")",
      "put_CertSubjectCN(\"某公司 ?\")",
  };
  EXPECT_EQ(Calls(), made);

  // A key of the wrong type, wherever it stands, ends the request before the control sees
  // anything, and the description stays.
  for (auto change : std::vector<std::function<void(Json::Value&)>>{
           [](Json::Value& r) { r["EnableDate"] = "20240101"; },
           [](Json::Value& r) { r["SealPicHeight"] = "120"; },
           [](Json::Value& r) { r["UserName"] = 5; },
           [](Json::Value& r) { r["CertSubjectCN"] = Json::Value(Json::arrayValue); },
           [](Json::Value& r) { r["DisableDate"] = 1e12; },
       }) {
    EXPECT_EQ(Call(host, SealRequest(change)), std::string("1|CreateSealInfo|") + kUnknownError);
  }
  EXPECT_EQ(Calls(), made);
  EXPECT_EQ(Call(host, "1|MakeSeal|"),
            "1|MakeSeal|{\"msg\":\"\",\"ret\":0,\"sealSN\":\"SEAL0001\"}\n");
  EXPECT_EQ(CallsSince(made.size()),
            (std::vector<std::string>{"MakeSeal(<SealInfo#1>)", "get_SealSN()"}));

  // A second description replaces the first, which is released; the next seal is made of it.
  // Keys left out reach the control as empty texts and zeros.
  const size_t mark = Calls().size();
  EXPECT_EQ(Call(host, "1|CreateSealInfo|{\"SealName\":\"" + B64("公章") + "\"}"),
            "1|CreateSealInfo|{\"msg\":\"\",\"ret\":0}\n");
  auto second = CallsSince(mark);
  ASSERT_EQ(second.size(), 15u);
  EXPECT_EQ(second[0], "CreateSealInfo()");
  EXPECT_EQ(second[1], "+SealInfo#2");
  EXPECT_EQ(second[2], "-SealInfo#1");
  EXPECT_EQ(second[3], "put_UserName(\"\")");
  EXPECT_EQ(second[4], "put_SealName(\"公章\")");
  EXPECT_EQ(second[8], "put_EnableDate(0)");
  EXPECT_EQ(Call(host, "1|MakeSeal|"),
            "1|MakeSeal|{\"msg\":\"\",\"ret\":0,\"sealSN\":\"SEAL0002\"}\n");
  EXPECT_EQ(Calls()[mark + second.size()], "MakeSeal(<SealInfo#2>)");

  // A description the control finds wanting: its own text, in UTF-8.
  Call(host, "1|CreateSealInfo|{}");
  EXPECT_EQ(Call(host, "1|MakeSeal|"),
            "1|MakeSeal|{\"msg\":\"印章名称为空\",\"ret\":-2147024809}\n");
}

TEST_F(SealMakerPluginTest, AMissingControlIsMadeForEachRequestOnceItIsRegistered) {
  PluginHost host(MW_SEALMAKER_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  // The record is ignored: no events, and no control needed.
  HostCallbackInfo info{mw::testing::pluginhost::EventLog::OnEvent, "ctx"};
  EXPECT_EQ(host.Initialize(&info), 0);
  const std::string initError = "{\"msg\":\"签章组件初始化错误\",\"ret\":-1}\n";
  const std::vector<std::string> requests = {"1|GetErrMsg|{\"index\":0}", SealRequest(),
                                             "1|GetSealCount|",
                                             "1|DeleteSeal_s|{\"sealSN\":\"SEAL0001\"}"};
  for (const std::string& request : requests) {
    EXPECT_EQ(Call(host, request), Reply(request, initError));
  }
  // These look for the description first.
  EXPECT_EQ(Call(host, "1|MakeSeal|"), Reply("1|MakeSeal|", kFirst));
  EXPECT_EQ(Call(host, "1|InputTransPicB64|"), Reply("1|InputTransPicB64|", kFirst));
  // Keys are read before the control is looked for.
  EXPECT_EQ(Call(host, "1|GetErrMsg|{\"index\":\"x\"}"),
            std::string("1|GetErrMsg|") + kUnknownError);
  EXPECT_TRUE(Calls().empty());

  Register();
  EXPECT_EQ(Call(host, "1|GetSealCount|"), "1|GetSealCount|{\"count\":0,\"ret\":0}\n");
  EXPECT_EQ(Call(host, SealRequest()), "1|CreateSealInfo|{\"msg\":\"\",\"ret\":0}\n");
  EXPECT_EQ(Call(host, "1|MakeSeal|"),
            "1|MakeSeal|{\"msg\":\"\",\"ret\":0,\"sealSN\":\"SEAL0001\"}\n");
  EXPECT_EQ(Call(host, "1|InputTransPicB64|"),
            "1|InputTransPicB64|{\"msg\":\"\",\"picB64\":\"iVBORw0KGgo=\",\"ret\":0}\n");
  // Each request made its own control and let it go; the description outlived its maker.
  auto calls = Calls();
  EXPECT_EQ(
      std::vector<std::string>(calls.begin(), calls.begin() + 3),
      (std::vector<std::string>{"+SealMakerControl#1", "GetSealCount()", "-SealMakerControl#1"}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "-SealMakerControl#3"), 1);
  EXPECT_EQ(calls.back(), "get_TransPicB64()");
  EXPECT_EQ(
      std::count_if(calls.begin(), calls.end(),
                    [](const std::string& l) { return l.rfind("+SealMakerControl", 0) == 0; }),
      3);

  // Loaded with the control there, the plug-in keeps the one it made.
  host.Close();
  PluginHost again(MW_SEALMAKER_PLUGIN);
  ASSERT_TRUE(again.ok()) << again.error();
  const size_t mark = Calls().size();
  Call(again, "1|GetSealCount|");
  Call(again, "1|GetErrMsg|");
  EXPECT_EQ(CallsSince(mark),
            (std::vector<std::string>{"+SealMakerControl#4", "GetSealCount()", "GetErrMsg()"}));
}

TEST(NameBase64, LenientGroupsOfFour) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QQ=x", "A"},         // "=" in the third place ends the group after one byte
      {"QQ==QUJD", "AABC"},  // and the next group is read
      {"QUJD\r\nREVG\n", "ABCDEF"},
      {"QU", "A"},  // a short last group gives one byte less than its length
      {"QUI", "AB"},
      {"Q", ""},
      {"Q!JD", "@\x02\x43"},  // a foreign character counts as 0
      {"////", "\xFF\xFF\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeNameBase64(c.text), c.bytes) << c.text;
  EXPECT_EQ(NameFromBase64(B64("张\0三"s)), *platform::Utf8ToGbk("张"));
}

}  // namespace
}  // namespace plugins::sealmaker
