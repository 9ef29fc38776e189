// Digest and the parameter rules over a real websocket connection to the mw service loop.
#include <gtest/gtest.h>

#include "mwservice/ws/handler/mw/mw_test_service.h"

namespace mw::testing {
namespace {

const std::string kParamError = R"({"ret":-535822334,"msg":"参数格式错误"})";

TEST(MwDigest, DigestsAndParameterRulesOverTheSocket) {
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  struct Case {
    std::string param;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"data":"abc"})", R"({"ret":0,"digest":"Zsfw9GLu7dnR8tRr3BDk4kFnxIdc8veiKX2gK49LqOA="})"},
      {R"({"alg":"sha256","data":"abc"})",
       R"({"ret":0,"digest":"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="})"},
      {R"({"ALG":"Sha1","DATA":"abc"})", R"({"ret":0,"digest":"qZk+NkcGgWq6PiVxeFDCbJzQ2J0="})"},
      // The exact key wins over one in another case, whatever the order.
      {R"({"Alg":"sha1","alg":"md5","data":"YWJj","dataFormat":"base64"})",
       R"({"ret":0,"digest":"kAFQmDzST7DWlj99KOF/cg=="})"},
      {R"({"data":"abc","unknown":[1,{"a":null}],"alg":null})",
       R"({"ret":0,"digest":"Zsfw9GLu7dnR8tRr3BDk4kFnxIdc8veiKX2gK49LqOA="})"},
      {R"({"alg":"sha512","data":"abc"})", R"({"ret":-1,"msg":"不支持的摘要算法：SHA512"})"},
      {R"({"data":"abc","dataFormat":"base64"})",
       R"({"ret":-1,"msg":"illegal base64 data at input byte 0"})"},
      {R"({"data":1})", kParamError},
      {R"({"data":""})", kParamError},
      {R"({"alg":"sm3"})", kParamError},
      {"null", kParamError},  // decodes, then lacks data
      {"", kParamError},
      {"[]", kParamError},
      {"{", kParamError},
  };
  for (const auto& c : cases) {
    auto r = page->Call("Digest", c.param);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.reply) << c.param;
  }
}

TEST(MwDigest, NameTableLeavesUnbuiltMethodsUnknown) {
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  EXPECT_TRUE(handler::Tables().mw.Has("Digest"));
  auto r = page->Call("NoSuchMethod", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"ret":-535822335,"msg":"消息错误"})");
}

}  // namespace
}  // namespace mw::testing
