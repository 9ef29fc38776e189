// ComTransmitDataSyn through the connectCom service's listener, with the fake terminal on HID
// behind an installed terminal environment.
#include "mwservice/ws/handler/connectcom/methods.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/detect/terminal_test_support.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::connectcom {
namespace {

using mw::testing::pmr3terminal::Reply;
using mw::testing::pmr3terminal::Request;
using pmr3::connect::channal::testing::LinkRig;

constexpr char kMethod[] = "ComTransmitDataSyn";
constexpr char kParamError[] = R"({"ret":-535822334,"msg":"参数格式错误"})";

std::string Param(const std::string& b64) { return R"({"inDataB64":")" + b64 + R"("})"; }
std::string OfBytes(const std::string& bytes) { return Param(common::Base64Encode(bytes)); }
std::string Refused(const std::string& msg) {
  return R"({"ret":-1,"msg":)" + json::Value(msg).dump() + "}";
}

bool EnterMethods() {
  static const bool entered = [] {
    auto st = RegisterMethods(Tables().connectCom);
    EXPECT_TRUE(st) << st.error();
    return true;
  }();
  return entered;
}

// The connectCom service with its method entered, and a page on it; the fake terminal on HID
// behind a terminal environment configured for it, which the test's end puts back. Unless a
// test scripts it, the terminal answers SendData with "回执：" before the text it got.
class ComTransmitData : public ::testing::Test {
 protected:
  ComTransmitData() {
    rig.terminal->SetScript([](const Request& r) {
      return Reply::Json({{"OpCode", r.opCode},
                          {"ErrorCode", 0},
                          {"Msg", "回执：" + r.json.value("Msg", std::string())}});
    });
  }

  // A fresh terminal environment over pmr3Config.json with this text (none: no file).
  void Configure(std::optional<std::string> config) { terminal_.Configure(std::move(config)); }
  // The environment of the service's calls, with the test's terminal client.
  std::shared_ptr<Environment> WithTerminal() {
    auto env = mwapi::NewEnvironment();
    env->pmr3 = terminal_.Get();
    return env;
  }

  std::string Call(const std::string& param) {
    if (!page_) return "no page";
    auto r = page_->Call(kMethod, param);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : "";
  }

  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : rig.terminal->Requests()) out.push_back(r.text);
    return out;
  }

  pmr3::connect::detect::testing::HidTerminalEnv terminal_{R"({"connect":{"channalType":"hid"}})"};
  LinkRig& rig = terminal_.rig;
  bool entered_ = EnterMethods();
  mw::ws::handler::mwapi::testing::MwTestService service_{service::ServiceId::ConnectCom,
                                                          WithTerminal()};
  std::unique_ptr<mw::testing::wsclient::MwPage> page_ = service_.Connect();
};

TEST_F(ComTransmitData, RelaysUtf8TextToTheTerminalAndItsAnswerBack) {
  struct Case {
    const char* name;
    std::string param;
    std::string sent;   // the terminal's request, exactly
    std::string reply;  // the page's reply, exactly
  };
  const std::vector<Case> cases = {
      {"chinese", Param("5L2g5aW977yM57uI56uv77ya562+5ZCNIE9L"),
       R"({"OpCode":28,"Msg":"你好，终端：签名 OK"})",
       R"({"ret":0,"outDataB64":"5Zue5omn77ya5L2g5aW977yM57uI56uv77ya562+5ZCNIE9L"})"},
      {"key in other letter case", R"({"INDATAB64":"5L2g5aW9"})", R"({"OpCode":28,"Msg":"你好"})",
       R"({"ret":0,"outDataB64":")" + common::Base64Encode(std::string("回执：你好")) + R"("})"},
      // JSON's own escapes, and the service's for "<", "&" and ">".
      {"characters JSON escapes", Param("c2F5ICJoaSIgPGEmYj4K"),
       R"({"OpCode":28,"Msg":"say \"hi\" \u003ca\u0026b\u003e\n"})",
       R"({"ret":0,"outDataB64":")" +
           common::Base64Encode(std::string("回执：say \"hi\" <a&b>\n")) + R"("})"},
      {"four-byte character", Param("8J+YgCDooajmg4U="), R"({"OpCode":28,"Msg":"😀 表情"})",
       R"({"ret":0,"outDataB64":")" + common::Base64Encode(std::string("回执：😀 表情")) + R"("})"},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.param), c.reply);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), c.sent);
    before = sent.size();
  }
  EXPECT_TRUE(rig.terminal->Errors().empty());
}

TEST_F(ComTransmitData, AnswersTheTerminalsEmptyAnswerAsEmpty) {
  rig.terminal->SetScript([](const Request& r) {
    return Reply::Json({{"OpCode", r.opCode}, {"ErrorCode", 0}});
  });
  EXPECT_EQ(Call(Param("5L2g5aW9")), R"({"ret":0,"outDataB64":""})");
}

TEST_F(ComTransmitData, RefusesBytesThatAreNotUtf8AndSendsNothing) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"byte that starts nothing", "ok \xff"},
      {"continuation alone", "\x80"},
      {"sequence cut short", "\xe4\xbd"},
      {"cut short before more text",
       "\xe4\xbd"
       "abc"},
      {"overlong", "\xc0\xaf"},
      {"surrogate", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Call(OfBytes(bytes)), Refused(kErrNotUtf8));
  }
  // The next good call is the first the terminal sees.
  EXPECT_EQ(Call(Param("5L2g5aW9")), R"({"ret":0,"outDataB64":")" +
                                         common::Base64Encode(std::string("回执：你好")) + R"("})");
  EXPECT_EQ(Sent(), std::vector<std::string>{R"({"OpCode":28,"Msg":"你好"})"});
}

TEST_F(ComTransmitData, BadBase64IsTheDecodersError) {
  for (const char* text : {"abc", "5L2g5aW", "5L2g5a=9", "5L2g*aW9"}) {
    SCOPED_TRACE(text);
    auto decoded = common::Base64Decode(text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(Call(Param(text)), Refused(decoded.error().What()));
  }
  EXPECT_EQ(Call(Param("abc")), Refused("illegal base64 data at input byte 0"));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ComTransmitData, UnreadableOrMissingDataIsTheParameterError) {
  testing::support::LogCapture log;
  for (const char* param :
       {"", "[]", R"("5L2g5aW9")", "42", "null", "{", "{}", R"({"inDataB64":""})",
        R"({"inDataB64":null})", R"({"inDataB64":5})", R"({"inData":"5L2g5aW9"})"}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(Call(param), kParamError);
  }
  EXPECT_TRUE(Sent().empty());
  // Text that does not decode (the empty one, [], a string, 42, "{", a number for the text) is
  // logged with the decoder's error; null and a missing or empty member are not.
  EXPECT_EQ(testing::support::Occurrences(log.Text(), "pmr3 [ERROR] ComTransmitData "), 6u)
      << log.Text();
}

TEST_F(ComTransmitData, TerminalFailureIsTheReply) {
  struct Case {
    const char* name;
    Reply answer;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"refused with a message", Reply::Json({{"OpCode", 28}, {"ErrorCode", 7}, {"Msg", "终端忙"}}),
       "终端忙"},
      {"refused without one", Reply::Json({{"OpCode", 28}, {"ErrorCode", 9}}),
       std::string(pmr3::connect::handler::kErrTerminal) + "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.terminal->SetScript([&c](const Request&) { return c.answer; });
    EXPECT_EQ(Call(Param("5L2g5aW9")), Refused(c.msg));
  }
  EXPECT_EQ(Sent().size(), cases.size());
}

TEST_F(ComTransmitData, TerminalThatIsNotConfiguredIsRetMinusOne) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    std::string msg;  // what follows the configuration error; empty: anything
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, ""},
      {"no connect section", R"({"debug":false})", "缺少connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.config);
    auto reply = json::Value::parse(Call(Param("5L2g5aW9")), nullptr, false);
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply.value("ret", 0), -1);
    const std::string msg = reply.value("msg", std::string());
    EXPECT_EQ(msg.rfind(pmr3::connect::handler::kErrConfigLoad, 0), 0u) << msg;
    if (!c.msg.empty()) {
      EXPECT_EQ(msg, pmr3::connect::handler::kErrConfigLoad + c.msg);
    }
  }
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace mw::ws::handler::connectcom
