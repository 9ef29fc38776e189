#include "mwservice/ws/handler/webseal/methods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/webseal/webseal_test_support.h"
#include "testing/support/log_capture.h"

namespace mw::ws::handler::webseal::methods_test {
namespace {

using json::Value;
using sealapi::testing::kInitFailure;
using sealapi::testing::kParamError;
using sealapi::testing::Refusal;

struct ReplyCase {
  const char* method;
  std::string param;
  std::string reply;
};

class WebSealMethodsTest : public testing::WebSealTest {
 protected:
  void ExpectReplies(const std::vector<ReplyCase>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(Call(c.method, c.param), c.reply) << c.method << " " << c.param;
    }
  }
};

TEST_F(WebSealMethodsTest, TheTableHoldsTheSetInItsOrder) {
  EXPECT_EQ(Tables().webseal.Names().size(), 15u);
  std::vector<std::string> entered;
  for (const auto& [name, body] : WebSealMethods().methods) entered.emplace_back(name);
  EXPECT_EQ(entered, Tables().webseal.Names());
}

TEST_F(WebSealMethodsTest, ErrorReplies) {
  const size_t count = Ok("GetSealCount", "")["count"];
  ASSERT_EQ(count, 6u);  // GM1 for each certificate of k1, GB1 for S1 and R, K2 for k2's
  const std::string gm =
      Ok("SignAndSealForResult", R"({"sn":"GM1","content":"x","encode":1})")["result"];
  const std::string vs = "VerifyAndShowSealWithResult";
  auto piece = [](const char* count, const char* index) {
    return Value{{"subPacketCnt", count},
                 {"curPacketIndex", index},
                 {"content", "eA=="},
                 {"encode", 2},
                 {"result", "QUJD"}}
        .dump();
  };
  // Without an index, the first seal.
  EXPECT_EQ(Call("GetSealSn", "{}"), Call("GetSealSn", R"({"index":0})"));
  ExpectReplies({
      // Unreadable parameters and empty required keys.
      {"GetCert", "x", kParamError},
      {"GetCert", "{}", kParamError},
      {"GetSealSn", "", kParamError},
      {"GetSealInfo", R"({"sn":"GM1"})", kParamError},
      {"Sign", R"({"sn":"GM1"})", kParamError},
      {"SignAndSealForResult", R"({"content":"x"})", kParamError},
      {"GetCurrentSealInfo", "{}", kParamError},
      {"GetHandSignPicFromResult", "{}", kParamError},
      {"VerifyHandSign", R"({"content":"x"})", kParamError},
      {vs.c_str(), R"({"result":"QUJD"})", kParamError},
      {vs.c_str(), R"({"subPacketCnt":"2","curPacketIndex":"0","content":"x"})", kParamError},
      {"GetSealCount", "not read", R"({"ret":0,"count":6})"},
      // The seal lookups.
      {"GetSealSn", R"({"index":-1})", Refusal("没有找到对应的印章")},
      {"GetSealSn", R"({"index":6})", Refusal("没有找到对应的印章")},
      {"GetCert", R"({"sn":"none"})", Refusal("找不到印章")},
      {"GetSealInfo", R"({"sn":"none","name":"sn"})", Refusal("找不到印章")},
      {"Sign", R"({"sn":"none","content":"x","encode":1})", Refusal("找不到印章")},
      {"SignAndSealForResult", R"({"sn":"none","content":"x","encode":1})", Refusal("找不到印章")},
      // Information names.
      {"GetSealInfo", R"({"sn":"GM1","name":"ret"})", Refusal("不支持的名称")},
      {"GetSealInfo", R"({"sn":"GM1","name":"pic.size"})", Refusal("不支持的名称")},
      {"GetSealInfo", R"({"sn":"GM1","name":"issuer.T"})", Refusal("不支持的DN名称")},
      {"GetSealInfo", R"({"sn":"GM1","name":"user.cn"})", Refusal("不支持的DN名称")},
      {"GetSealInfo", R"({"sn":"GM1","name":"issuer."})", Refusal("不支持的DN名称")},
      // Content encodings.
      {"Sign", R"({"sn":"GM1","content":"x"})", Refusal("不支持的编码类型")},
      {"Sign", R"({"sn":"GM1","content":"x","encode":3})", Refusal("不支持的编码类型")},
      {"SignAndSealForResult", R"({"sn":"GM1","content":"!!!!","encode":2})",
       Refusal("illegal base64 data at input byte 0")},
      // Nothing verified yet.
      {"GetVerifyResult", "{}", R"({"ret":0,"result":0})"},
      {"GetVerifyResultMessage", R"({"type":1})", R"({"ret":0,"msg":""})"},
      {"GetCurrentSealInfo", R"({"name":"sn"})", Refusal("未设置签章")},
      {"GetVerifySealPic", "", Refusal("未设置签章或手写签批")},
      {"GetHandSignPicFromResult", Value{{"sealresult", gm}}.dump(),
       Refusal("签章结果格式必须是P7")},
      // Pieces.
      {vs.c_str(), piece("3", "1"), Refusal("请求分包操作未发送初始包")},
      {vs.c_str(), piece("3", "2"), Refusal("请求分包操作未发送初始包")},
      {vs.c_str(), piece("0", "0"), Refusal("错误的分片数量")},
      {vs.c_str(), piece("2", "2"), Refusal("错误的分片索引")},
      {vs.c_str(), piece("2", "-1"), Refusal("错误的分片索引")},
      {vs.c_str(), piece("2", "0"), R"({"ret":0})"},
      {vs.c_str(), piece("two", "1"), Refusal(R"(invalid decimal number "two")")},
      {vs.c_str(), piece("2", "1"), Refusal("请求分包操作未发送初始包")},
      // A verification that fails is kept, not answered.
      {vs.c_str(), Value{{"content", "y"}, {"encode", 1}, {"result", gm}}.dump(), R"({"ret":0})"},
      {"GetVerifyResult", "{}", R"({"ret":0,"result":-1})"},
  });
}

TEST_F(WebSealMethodsTest, WithoutItsContextOnlyTheStateQueriesAnswer) {
  Service({"nope"});
  ExpectReplies({
      {"GetSealCount", "", kInitFailure},
      {"GetSealSn", "{}", kInitFailure},
      {"GetCert", R"({"sn":"GM1"})", kInitFailure},
      {"GetSealInfo", R"({"sn":"GM1","name":"sn"})", kInitFailure},
      {"Sign", R"({"sn":"GM1","content":"x","encode":1})", kInitFailure},
      {"SignAndSealForResult", R"({"sn":"GM1","content":"x","encode":1})", kInitFailure},
      {"VerifyAndShowSealWithResult", R"({"content":"x","encode":1,"result":"QUJD"})",
       kInitFailure},
      {"GetHandSignPicFromResult", R"({"sealresult":"QUJD"})", kInitFailure},
      {"VerifyHandSign", R"({"content":"x","sealresult":"QUJD"})", kInitFailure},
      // These never look the context up.
      {"GetCurrentSealInfo", R"({"name":"sn"})", Refusal("未设置签章")},
      {"GetVerifySealPic", "", Refusal("未设置签章或手写签批")},
      {"GetVerifyResult", "{}", R"({"ret":0,"result":0})"},
      {"GetVerifyResultMessage", "{}", R"({"ret":0,"msg":""})"},
      {"Reset", "", R"({"ret":0})"},
  });
}

TEST_F(WebSealMethodsTest, AnUnreadableRequestIsLoggedUnderItsMethod) {
  mw::testing::support::LogCapture log;
  EXPECT_EQ(Call("GetSealInfo", "{"), kParamError);
  EXPECT_EQ(Call("Sign", "[]"), kParamError);
  const std::string text = log.Text();
  EXPECT_NE(text.find("seal [ERROR] getSealInfo "), std::string::npos) << text;
  EXPECT_NE(text.find("seal [ERROR] Sign "), std::string::npos) << text;
}

}  // namespace
}  // namespace mw::ws::handler::webseal::methods_test
