// The terminal plug-in through a host, over the test terminal control
// (testing/pmr3control).
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>

#include "platform/codepage.h"
#include "plugins/frame/base64.h"
#include "plugins/frame/reply.h"
#include "plugins/pmr3/pmr3_interfaces.h"
#include "testing/pluginhost/plugin_host.h"
#include "testing/scriptedcontrol/control_env.h"

namespace plugins::pmr3 {
namespace {

using namespace std::string_literals;
using mw::testing::pluginhost::PluginHost;

constexpr const char* kUnknownError = R"({"ret":-1,"msg":"unknown error!"})";
constexpr const char* kBadParameter = "{\"msg\":\"参数错误\",\"ret\":-1}\n";

std::string B64(const std::string& s) { return frame::Base64Encode(s); }

class Pmr3PluginTest : public mw::testing::scriptedcontrol::ControlEnv {
 protected:
  Pmr3PluginTest() : ControlEnv("MW_TEST_PMR3CONTROL_DIR") {}
  void SetUp() override {
    ControlEnv::SetUp();
    host_ = std::make_unique<PluginHost>(MW_PMR3_PLUGIN);
    ASSERT_TRUE(host_->ok()) << host_->error();
  }
  void Register() {
    ASSERT_TRUE(mw::testing::scriptedcontrol::RegisterControl(kControlClsid, MW_TEST_PMR3CONTROL));
  }
  // The reply JSON to "1|name|data".
  std::string Call(const std::string& name, const std::string& data) {
    const std::string request = "1|" + name + "|" + data;
    auto r = host_->Handle(request.c_str());
    EXPECT_EQ(r.rc, 0) << request;
    const std::string head = "1|" + name + "|";
    if (!r.text || r.text->rfind(head, 0) != 0) return "(reply " + r.text.value_or("null") + ")";
    return r.text->substr(head.size());
  }
  std::string Chunk(const std::string& block, int index, int count) {
    return Call("ComTransmitLargeDataB64Syn", "{\"dataB64OneBlock\":\"" + block +
                                                  "\",\"packNum\":" + std::to_string(count) +
                                                  ",\"curIndex\":" + std::to_string(index) + "}");
  }

  std::unique_ptr<PluginHost> host_;
};

TEST_F(Pmr3PluginTest, RepliesByteForByte) {
  Register();
  const std::string fail = "-2147467259";
  const std::string grade = R"({"grade":5,"text":"满意"})";
  const std::string order = R"({"cmd":"show","text":"请签名"})";
  struct Case {
    std::string script;
    std::string name;
    std::string data;
    std::string reply;
    std::string call;  // the control's log line, where it is called
  } cases[] = {
      {"{}", "GetVersion", "", "{\"ret\":0,\"version\":0}\n", ""},
      {R"({"GetSignImageSyn":{"out":"iVBORw0KGgo="}})", "GetSignImageSyn",
       R"({"imageType":"png","px":300,"py":200.7})", "{\"ret\":0,\"signImage\":\"iVBORw0KGgo=\"}\n",
       "GetSignImageSyn(\"png\",300,200)"},
      // The image text in the ANSI code page; none gives an empty one.
      {R"({"GetSignImageSyn":{"out":"签名"}})", "GetSignImageSyn", "{}",
       "{\"ret\":0,\"signImage\":\"" + *platform::Utf8ToGbk("签名") + "\"}\n",
       "GetSignImageSyn(\"\",0,0)"},
      {"{}", "GetSignImageSyn", "{\"imageType\":\"bmp\"}", "{\"ret\":0,\"signImage\":\"\"}\n",
       "GetSignImageSyn(\"bmp\",0,0)"},
      // A truth value read as a text or a number, null as absent.
      {"{}", "GetSignImageSyn", R"({"imageType":true,"px":true,"py":null})",
       "{\"ret\":0,\"signImage\":\"\"}\n", "GetSignImageSyn(\"true\",1,0)"},
      {R"({"GetSignImageSyn":{"hr":-2147467259,"desc":"设备未连接"}})", "GetSignImageSyn", "{}",
       "{\"msg\":\"设备未连接\",\"ret\":" + fail + "}\n", "GetSignImageSyn(\"\",0,0)"},
      {"{}", "GetSignImageSyn", "{\"px\":\"300\"}", kUnknownError, ""},
      // Base64 inputs cut at their first zero byte; the photo stays Base64.
      {R"({"ComGetGradeWithInfoSyn":{"out":)" + Json::valueToQuotedString(grade.c_str()) + "}}",
       "ComGetGradeWithInfoSyn",
       "{\"objB64\":\"" + B64("窗口1\0xyz"s) + "\",\"nameB64\":\"" + B64("王五") +
           "\",\"workerIDB64\":\"" + B64("007") + "\",\"b64Photo\":\"/9j/4AAQ\"}",
       "{\"gradeInfoB64\":\"" + B64(grade) + "\",\"ret\":0}\n",
       "ComGetGradeWithInfoSyn(\"窗口1\",\"王五\",\"007\",\"/9j/4AAQ\")"},
      {"{}", "ComGetGradeWithInfoSyn", "", "{\"gradeInfoB64\":\"\",\"ret\":0}\n",
       "ComGetGradeWithInfoSyn(\"\",\"\",\"\",\"\")"},
      {R"({"ComGetGradeWithInfoSyn":{"hr":-2147467259,"desc":"超时"}})", "ComGetGradeWithInfoSyn",
       "{}", "{\"msg\":\"超时\",\"ret\":" + fail + "}\n",
       "ComGetGradeWithInfoSyn(\"\",\"\",\"\",\"\")"},
      // The test control answers a transmit with its data.
      {"{}", "ComTransmitDataSyn", "{\"inDataB64\":\"" + B64(order) + "\"}",
       "{\"outDataB64\":\"" + B64(order) + "\",\"ret\":0}\n",
       "ComTransmitDataSyn(\"" + order + "\")"},
      {"{}", "ComTransmitDataSyn", "{\"inDataB64\":\"" + B64("ab\0cd"s) + "\"}",
       "{\"outDataB64\":\"" + B64("ab") + "\",\"ret\":0}\n", "ComTransmitDataSyn(\"ab\")"},
      {R"({"ComTransmitDataSyn":{"out":null}})", "ComTransmitDataSyn", "{}",
       "{\"outDataB64\":\"\",\"ret\":0}\n", "ComTransmitDataSyn(\"\")"},
      // A failed transmit: an answer like a JSON object is not passed on, another one is.
      {R"({"ComTransmitDataSyn":{"hr":5,"out":"{\"code\":1}","desc":"x"}})", "ComTransmitDataSyn",
       "{}", "{\"msg\":\"\",\"ret\":5}\n", "ComTransmitDataSyn(\"\")"},
      {R"({"ComTransmitDataSyn":{"hr":5,"out":"终端忙","desc":"x"}})", "ComTransmitDataSyn", "{}",
       "{\"msg\":\"终端忙\",\"ret\":5}\n", "ComTransmitDataSyn(\"\")"},
      {R"({"ComTransmitDataSyn":{"hr":5,"out":"{\"code\":1"}})", "ComTransmitDataSyn", "{}",
       "{\"msg\":\"{\\\"code\\\":1\",\"ret\":5}\n", "ComTransmitDataSyn(\"\")"},
      {R"({"ComTransmitDataSyn":{"hr":-2147467259,"desc":"超时"}})", "ComTransmitDataSyn", "{}",
       "{\"msg\":\"超时\",\"ret\":" + fail + "}\n", "ComTransmitDataSyn(\"\")"},
      {R"({"GetGradeSyn":{"out":4}})", "GetGradeSyn", "{}", "{\"grade\":4,\"ret\":0}\n",
       "GetGradeSyn()"},
      {R"({"GetGradeSyn":{"hr":-2147467259,"desc":"无评价"}})", "GetGradeSyn", "",
       "{\"msg\":\"无评价\",\"ret\":" + fail + "}\n", "GetGradeSyn()"},
      {"{}", "getversion", "{}", "{\"msg\":\"消息错误\",\"ret\":-1}\n", ""},
      {"{}", "GetGradeSyn ", "{}", "{\"msg\":\"消息错误\",\"ret\":-1}\n", ""},
      {"{}", "NoSuchMethod", "{x",
       "{\"msg\":\"* Line 1, Column 2\\n  Missing '}' or object member name\\n\",\"ret\":-1}\n",
       ""},
      {"{}", "GetVersion", "\"text\"", kUnknownError, ""},
  };
  for (const auto& c : cases) {
    Script(c.script);
    const size_t mark = Calls().size();
    EXPECT_EQ(Call(c.name, c.data), c.reply) << c.name << " " << c.data;
    auto calls = CallsSince(mark);
    calls.erase(std::remove(calls.begin(), calls.end(), "+Pmr3Control#1"), calls.end());
    EXPECT_EQ(calls, c.call.empty() ? std::vector<std::string>{} : std::vector{c.call})
        << c.name << " " << c.data;
  }
}

TEST_F(Pmr3PluginTest, AMissingControlIsMadeOnTheNextRequestAndKept) {
  // The record is ignored: no events, and no control needed.
  HostCallbackInfo info{mw::testing::pluginhost::EventLog::OnEvent, "ctx"};
  EXPECT_EQ(host_->Initialize(&info), 0);
  const std::string initError = "{\"msg\":\"PMR组件初始化错误\",\"ret\":-1}\n";
  for (const char* name : {"GetVersion", "GetSignImageSyn", "ComGetGradeWithInfoSyn",
                           "ComTransmitDataSyn", "GetGradeSyn"}) {
    EXPECT_EQ(Call(name, "{}"), initError) << name;
  }
  EXPECT_EQ(Chunk("QUJD", 0, 1), initError);
  // Keys are read first.
  EXPECT_EQ(Call("GetSignImageSyn", "{\"py\":[]}"), kUnknownError);

  Register();
  EXPECT_EQ(Call("GetVersion", ""), "{\"ret\":0,\"version\":0}\n");
  EXPECT_EQ(Call("GetGradeSyn", ""), "{\"grade\":0,\"ret\":0}\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"+Pmr3Control#1", "GetGradeSyn()"}));
}

TEST_F(Pmr3PluginTest, ChunksAreJoinedBeforeDecodingAndTheLastOneTransmits) {
  Register();
  const std::string data = R"({"cmd":"sign","title":"请在此签名","items":[1,2,3]})";
  const std::string b64 = B64(data);
  // A present null is 0, not the default.
  EXPECT_EQ(Call("ComTransmitLargeDataB64Syn",
                 "{\"dataB64OneBlock\":\"QUJD\",\"packNum\":1,\"curIndex\":null}"),
            "{\"curIndex\":0,\"outDataB64\":\"QUJD\",\"packNum\":1,\"ret\":0}\n");
  // Cut inside groups of four.
  const std::string c0 = b64.substr(0, 5), c1 = b64.substr(5, 6), c2 = b64.substr(11);
  EXPECT_EQ(Chunk(c0, 0, 3), "{\"curIndex\":0,\"packNum\":3,\"ret\":0}\n");
  // Refused chunks change nothing kept.
  EXPECT_EQ(Chunk(c2, 2, 3), kBadParameter);
  EXPECT_EQ(Chunk(c2, 3, 3), kBadParameter);
  EXPECT_EQ(Chunk(c2, -1, 3), kBadParameter);
  EXPECT_EQ(Chunk("", 1, 3), kBadParameter);
  EXPECT_EQ(Call("ComTransmitLargeDataB64Syn", "{\"dataB64OneBlock\":\"QUJD\",\"curIndex\":1}"),
            kBadParameter);
  EXPECT_EQ(Call("ComTransmitLargeDataB64Syn", "{\"dataB64OneBlock\":\"QUJD\",\"packNum\":3}"),
            kBadParameter);
  EXPECT_EQ(Call("ComTransmitLargeDataB64Syn", "{}"), kBadParameter);
  EXPECT_EQ(Call("ComTransmitLargeDataB64Syn", "{\"packNum\":\"3\"}"), kUnknownError);
  EXPECT_EQ(Chunk(c1, 1, 3), "{\"curIndex\":1,\"packNum\":3,\"ret\":0}\n");
  const size_t mark = Calls().size();
  EXPECT_EQ(Chunk(c2, 2, 3),
            "{\"curIndex\":2,\"outDataB64\":\"" + b64 + "\",\"packNum\":3,\"ret\":0}\n");
  EXPECT_EQ(CallsSince(mark), std::vector{"ComTransmitDataSyn(\"" + data + "\")"});
  // The chunks went with the last one.
  EXPECT_EQ(Chunk(c1, 1, 3), kBadParameter);

  // Index 0 starts over, whatever was kept.
  EXPECT_EQ(Chunk(c0, 0, 3), "{\"curIndex\":0,\"packNum\":3,\"ret\":0}\n");
  EXPECT_EQ(Chunk("QU", 0, 2), "{\"curIndex\":0,\"packNum\":2,\"ret\":0}\n");
  // A "=" in the joined text ends the decoding there.
  EXPECT_EQ(Chunk("I=REVG", 1, 2),
            "{\"curIndex\":1,\"outDataB64\":\"" + B64("AB") + "\",\"packNum\":2,\"ret\":0}\n");

  // One chunk answers as ComTransmitDataSyn does with the same text, with the two keys more.
  for (const std::string script : {"{}", R"({"ComTransmitDataSyn":{"out":"终端已接收"}})",
                                   R"({"ComTransmitDataSyn":{"hr":7,"out":"{\"code\":1}"}})",
                                   R"({"ComTransmitDataSyn":{"hr":7,"desc":"超时"}})"}) {
    Script(script);
    const std::string text = Call("ComTransmitDataSyn", "{\"inDataB64\":\"" + b64 + "\"}");
    Json::Value whole;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &whole, nullptr)) << text;
    if (whole["ret"] == 0) {
      whole["packNum"] = 1;
      whole["curIndex"] = 0;
    }
    EXPECT_EQ(Chunk(b64, 0, 1), frame::WriteReply(whole)) << script;
  }
  // A failed last chunk still lets its chunks go.
  EXPECT_EQ(Chunk(c1, 1, 3), kBadParameter);
}

}  // namespace
}  // namespace plugins::pmr3
