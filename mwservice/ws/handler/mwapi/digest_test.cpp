// Digest and the parameter rules over a real websocket connection to the mw service loop.
#include <gtest/gtest.h>

#include <sstream>

#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "testing/support/log_capture.h"

namespace mw::ws::handler::mwapi {

using namespace testing;  // NOLINT: the folder's test support
namespace {

using handler::mwapi::kParamError;

TEST(MwDigest, DigestsAndParameterRulesOverTheSocket) {
  testing::MwTestService svc;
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

// Big data is decoded in the frame's own buffer; the digest is still that of its bytes.
TEST(MwDigest, BigDataDigestsItsDecodedBytes) {
  testing::MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string big(70000, 'a');
  const std::string plain = "ZpFcCHKTPbUE51eIKN2Ft+dKTgoGH5dWeTuJxBUb1LU=";  // SHA-256 of big
  struct Case {
    std::string param;
    std::string digest;
  } cases[] = {
      {R"({"alg":"sha256","data":")" + big + R"("})", plain},
      {R"({"alg":"sha256","data":")" + big + R"(","pin":"1"})", plain},  // a secret: copied
      // big, a line feed, the GBK bytes of 中 and a quote
      {R"({"alg":"sha256","charset":"gbk","data":")" + big + R"(\n\u4e2d\""})",
       "wCVadS+PWKvv5vphip5Z44NhpkvvXFX6MP/4+zoN5Go="},
      // big and é in a health-care record
      {R"({"alg":"sha256","dataFormat":"ws","data":"{\"data\":\")" + big + R"(\\u00e9\"}"})",
       "vx1iV+pvbaPv2rg6bg9ML/T4+n+2tmXXsCvoiaHwxlU="},
  };
  for (const auto& c : cases) {
    auto r = page->Call("Digest", c.param);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, R"({"ret":0,"digest":")" + c.digest + R"("})") << c.param.substr(0, 60);
  }
}

TEST(MwDigest, BigFrameIsLoggedByItsFirstFourKilobytesAndTheCutSecretMasked) {
  mw::testing::support::LogCapture log;
  testing::MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  // The 4 KiB cut falls 14 bytes into the value of "password" (a key the method ignores),
  // whose secret runs on for a megabyte.
  const std::string data(4050, 'a');
  std::string secret;
  while (secret.size() < (1u << 20)) secret += "S3cr3t";
  const std::string param = R"({"data":")" + data + R"(","password":")" + secret + R"("})";
  auto r = page->Call("Digest", param);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->substr(0, 19), R"({"ret":0,"digest":")");

  ASSERT_TRUE(log.WaitFor("mw WriteMessage:"));
  const std::string frameSize = std::to_string(std::string("1|Digest|").size() + param.size());
  std::istringstream lines(log.Text());
  std::string read;
  for (std::string l; std::getline(lines, l);) {
    if (l.find("mw ReadMessage:") != std::string::npos) read = l;
  }
  const std::string want = "mw ReadMessage: 1|Digest|" + std::string(R"({"data":")") + data +
                           R"(","password":"**********"…()" + frameSize + " bytes)";
  ASSERT_GE(read.size(), want.size());
  EXPECT_EQ(read.substr(read.size() - want.size()), want);
  EXPECT_EQ(log.Text().find("S3cr"), std::string::npos);
}

// Secrets that are no JSON strings (a number, an array, an object) are masked whole in the
// frame's log line as strings are.
TEST(MwDigest, SecretsOfEveryTypeAreMaskedInTheLog) {
  mw::testing::support::LogCapture log;
  testing::MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string param =
      R"({"data":"x","password":87654321,"pin":["12345678"],"key":{"k":"S3cretKey"}})";
  ASSERT_TRUE(page->Call("Digest", param));
  ASSERT_TRUE(log.WaitFor("mw WriteMessage:"));
  const std::string text = log.Text();
  for (const char* shown : {"87654321", "12345678", "S3cretKey"}) {
    EXPECT_EQ(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
  EXPECT_NE(text.find(R"("password":"**********","pin":"**********","key":"**********"})"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
