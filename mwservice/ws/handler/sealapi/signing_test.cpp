#include "mwservice/ws/handler/sealapi/signing.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/ws/handler/mwapi/message_test_support.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::ws::handler::sealapi::signing_test {
namespace {

using namespace std::chrono_literals;
using json::Value;
using mwapi::testing::Bytes;
using mwapi::testing::CheckSignature;
using mwapi::testing::ToBytes;

using testing::kInitFailure;
using testing::kParamError;
using testing::Refusal;

std::string Unb64(const std::string& text) {
  auto r = common::Base64Decode(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : "";
}

// A request: the fields over {"context":"sa","sealSn":"K2"} (K2 is the one seal of k2).
std::string Req(const Value& fields) {
  Value v = {{"context", "sa"}, {"sealSn", "K2"}};
  v.update(fields);
  return v.dump();
}

// The error reply of a failure with that text.

// The DER of one element.
std::string Tlv(uint8_t tag, const std::string& content) {
  const Bytes der = mwapi::testing::Encode(tag, ToBytes(content));
  return std::string(der.begin(), der.end());
}
// Upper-case hexadecimal, as `openssl asn1parse` dumps bytes.
std::string UpperHex(const std::string& bytes) {
  std::string hex = seal::asn1::testing::Hex(ToBytes(bytes));
  std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
  return hex;
}

// The clock text of an instant at a fixed offset east of UTC, worked out without the C
// library's zones.
std::string ClockText(std::chrono::system_clock::time_point t, std::chrono::hours offset) {
  const time_t s =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t + offset));
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
}

// The fixture's keys under four stand-alone contexts: "sa", "stand", "stand-alone-copy", and
// "my-stand-alone" with a time-stamp authority. A key signature without the application's
// login in the service asks the login hook, which logs in with the right PIN.
class SigningTest : public testing::SealApiTest {
 protected:
  void SetUp() override {
    SealApiTest::SetUp();
    middleware::SetLoginer(loginer_);
    UseConfig(R"({"stand-alone": [{"name": "sa"}, {"name": "stand"}, {"name": "stand-alone-copy"},
        {"name": "my-stand-alone", "timeStampServer": ")" +
              tsa_.Url() + R"(", "timeStampHashAlg": "sm3"}]})");
    page_ = Page();
    ASSERT_TRUE(page_);
    KeySignatures();
  }
  void TearDown() override {
    page_.reset();
    middleware::SetLoginer(nullptr);
    SealApiTest::TearDown();
  }

  std::string CallText(std::string_view method, const std::string& param) {
    auto text = page_->Call(method, param);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : "";
  }
  Value Call(std::string_view method, const std::string& param) {
    const std::string text = CallText(method, param);
    Value v = Value::parse(text, nullptr, false);
    EXPECT_EQ(v.value("ret", -2), 0) << method << " " << text;
    return v;
  }

  // A signSealResult over data checks with OpenSSL alone: SM2 with the default id over SM3.
  void ExpectSignedBy(const Value& r, const middleware::CertPtr& cert, const std::string& data) {
    EXPECT_EQ(r["cert"], seal::asn1::testing::B64(cert->Der()));
    EXPECT_EQ(r["signAlg"], "SM3_SM2");
    const Bytes der = ToBytes(Unb64(r["cert"])), sig = ToBytes(Unb64(r["signature"]));
    auto ok = CheckSignature(der, ToBytes(data), sig);
    EXPECT_TRUE(ok) << ok.error();
    EXPECT_FALSE(CheckSignature(der, ToBytes(data + "!"), sig));
  }
  // A seal signature over data, by the signature module's own full check.
  void ExpectSealSignatureOver(const std::string& sig, const std::string& data) {
    seal::asn1::SignatureVerifyOptions o;
    o.Data = ToBytes(data);
    auto ok = seal::asn1::VerifySignatureB64(sig, &o);
    EXPECT_TRUE(ok) << ok.error();
    o.Data = ToBytes(data + "!");
    EXPECT_FALSE(seal::asn1::VerifySignatureB64(sig, &o));
  }

  std::shared_ptr<middleware::testing::PinLoginer> loginer_ =
      std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin);
  mw::testing::tsa::FakeTsa tsa_{mw::testing::tsa::Mode::Rsa};
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

TEST_F(SigningTest, SignsTheDataInEachForm) {
  const std::string text = "原文 abc";
  const Value s1 = {{"data", text},
                    {"sealSn", "GM1"},
                    {"certId", *s1_->GetCertIdMultiCA(*seal::context::GetSealCertIdPolicies())},
                    {"ca", s1_->GetIssuerItem(0).value_or("")}};
  struct Form {
    const char* name;
    Value fields;
    std::string bytes;
    middleware::CertPtr cert;
    std::string seal;
  };
  const std::vector<Form> forms = {
      {"text", {{"data", text}}, text, k2s_, k2seal_},
      {"utf8, sm3_sm2, timeStampHasCert",
       {{"data", text}, {"charset", "UTF8"}, {"signAlg", "sm3_sm2"}, {"timeStampHasCert", true}},
       text,
       k2s_,
       k2seal_},
      {"gbk", {{"data", text}, {"charset", "gbk"}}, "\xD4\xAD\xCE\xC4 abc", k2s_, k2seal_},
      {"base64", {{"data", "YWJj"}, {"dataFormat", "BASE64"}}, "abc", k2s_, k2seal_},
      {"ws",
       {{"data", R"({"data":"YWJj","dataFormat":"base64"})"}, {"dataFormat", "ws"}},
       "abc",
       k2s_,
       k2seal_},
      {"GM1 of S1 by certId and ca", s1, text, s1_, gm_},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    const Value r = Call("SignSeal", Req(f.fields))["signData"];
    ExpectSignedBy(r, f.cert, f.bytes);
    EXPECT_EQ(r["seal"], f.seal);
    EXPECT_EQ(r["timeStamp"], "");
    ExpectSealSignatureOver(Call("SignSealSignature", Req(f.fields))["sealSignature"], f.bytes);
  }

  const std::string reply = CallText("SignSeal", Req({{"data", text}}));
  size_t at = 0;
  for (const char* key :
       {R"({"ret":0,"signData":{"cert":")", R"(","signature":")", R"(","seal":")",
        R"(","timeStamp":"",)", R"("signTime":")", R"(","signAlg":"SM3_SM2"}})"}) {
    at = reply.find(key, at);
    EXPECT_NE(at, std::string::npos) << key << " in order in " << reply;
  }
}

// A seal of k1's RSA certificate alone, in the application that k1's SM2 certificates share:
// the serial alone finds it, and it signs with the RSA key, which OpenSSL checks.
TEST_F(SigningTest, TheSerialAloneFindsASealUnderTheCertificateItNames) {
  const std::string rs = Seal({r_}, "RS", "公章");
  ASSERT_TRUE(seal::context::stand_alone::InstallSeals(*app1_, {rs}));
  EXPECT_EQ(CallText("GetSealB64", R"({"context":"sa","sealSn":"RS"})"),
            R"({"ret":0,"seal":")" + rs + R"("})");
  const std::string text = "原文 abc";
  const Value r = Call(
      "SignSeal", Value{{"context", "sa"}, {"sealSn", "RS"}, {"data", text}}.dump())["signData"];
  EXPECT_EQ(r["cert"], seal::asn1::testing::B64(r_->Der()));
  EXPECT_EQ(r["signAlg"], "SHA256_RSA");
  const Bytes der = ToBytes(Unb64(r["cert"])), sig = ToBytes(Unb64(r["signature"]));
  auto ok = mwapi::testing::CheckSignatureWith("SHA256", der, ToBytes(text), sig);
  EXPECT_TRUE(ok) << ok.error();
  EXPECT_FALSE(mwapi::testing::CheckSignatureWith("SHA256", der, ToBytes(text + "!"), sig));
  ExpectSealSignatureOver(
      Call("SignSealSignature",
           Value{{"context", "sa"}, {"sealSn", "RS"}, {"data", text}}.dump())["sealSignature"],
      text);
}

TEST_F(SigningTest, SignTimeIsTheLocalClock) {
  for (const auto& [zone, offset] : {std::pair{"Asia/Shanghai", 8h}, std::pair{"UTC", 0h}}) {
    SCOPED_TRACE(zone);
    mw::testing::support::ScopedTz tz(zone);
    // The service's threads start under the zone.
    page_.reset();
    service_.reset();
    page_ = Page();
    const auto before = std::chrono::system_clock::now();
    const std::string t = Call("SignSeal", Req({{"data", "x"}}))["signData"]["signTime"];
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(t.size(), 19u) << t;
    EXPECT_LE(ClockText(before, offset), t);
    EXPECT_GE(ClockText(after, offset), t);
  }
}

TEST_F(SigningTest, TheTimeStampCoversTheData) {
  const std::string data = "stamped document";
  const Value r = Call(
      "SignSeal",
      Req({{"context", "my-stand-alone"}, {"data", data}, {"enableTimeStamp", true}}))["signData"];
  ExpectSignedBy(r, k2s_, data);
  ASSERT_NE(r["timeStamp"], "");
  dir_.Write("resp.der", Unb64(r["timeStamp"]));
  dir_.Write("data.bin", data);
  auto out = dir_.Run("openssl ts -verify -in resp.der -data data.bin -CAfile " +
                      mw::testing::tsa::RsaAuthority().caPemPath);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("Verification: OK"), std::string::npos) << *out;
}

// The document information of a P7 hash signature, each record an attribute whose value
// holds its DER.
TEST_F(SigningTest, SignSealHashWritesTheDocumentInformation) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // 1: a stand-alone seal program, by the name's end alone.
  for (const auto& [context, softType] :
       {std::pair{"my-stand-alone", 1}, std::pair{"stand", 2}, std::pair{"stand-alone-copy", 2}}) {
    SCOPED_TRACE(context);
    const std::string sig = Call("SignSealHash", Req({{"context", context},
                                                      {"hash", "Aas="},  // 01 ab
                                                      {"signatureFormat", "P7"}}))["sealSignature"];
    ASSERT_FALSE(sig.empty());
    EXPECT_EQ((*seal::asn1::ParseSignatureB64(sig))->GetFormatType(), "P7");
    dir_.Write("sig.der", Unb64(sig));
    auto out = dir_.Run("openssl asn1parse -inform DER -in sig.der");
    ASSERT_TRUE(out);
    const std::string version =
        Tlv(0x02, std::string(1, static_cast<char>(softType))) + Tlv(0x0C, context);
    const std::string app = Tlv(0x80, "zavroMiddleware") + Tlv(0x81, "1.1.0");
    const std::string hostInfo = Tlv(0x80, "unknown") + Tlv(0x81, "unknown") + Tlv(0x82, host);
    for (const std::string& value :
         {Tlv(0x0C, "01ab.pdf"), Tlv(0x30, version), Tlv(0x30, app), Tlv(0x30, hostInfo)}) {
      EXPECT_NE(out->find("[HEX DUMP]:" + UpperHex(value)), std::string::npos)
          << UpperHex(value) << "\n"
          << *out;
    }
  }
}

TEST_F(SigningTest, BatchesAnswerEveryItemInOrder) {
  const std::vector<std::string> items = {"one", "two", "three"};
  for (bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "threads" : "in turn");
    const Value fields = {{"data", items}, {"enableThreads", threads}};
    const Value results = Call("SignSealBatch", Req(fields))["signDatas"];
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < 3; ++i) ExpectSignedBy(results[i], k2s_, items[i]);
    const Value sigs = Call("SignSealSignatureBatch", Req(fields))["sealSignatures"];
    ASSERT_EQ(sigs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) ExpectSealSignatureOver(sigs[i], items[i]);
  }
  EXPECT_EQ(CallText("SignSealBatch", Req({{"data", Value::array()}})),
            R"({"ret":0,"signDatas":[]})");
  EXPECT_EQ(CallText("SignSealSignatureBatch", Req({{"data", Value::array()}})),
            R"({"ret":0,"sealSignatures":[]})");
}

// Items are read before anything is signed: the first that fails is the answer.
TEST_F(SigningTest, ABatchWhoseSecondItemFailsAnswersItsError) {
  struct Case {
    const char* format;
    std::vector<std::string> items;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"base64", {"YWJj", "YW!j", "ZGVm"}, "illegal base64 data at input byte 2"},
      {"ws",
       {R"({"data":"YWJj","dataFormat":"base64"})", R"({"data":""})", "not json"},
       "医疗JSON格式中数据原文data为空"},
  };
  for (const auto& c : cases) {
    for (const char* method : {"SignSealBatch", "SignSealSignatureBatch"}) {
      for (bool threads : {false, true}) {
        SCOPED_TRACE(std::string(c.format) + " " + method + (threads ? " threads" : ""));
        EXPECT_EQ(
            CallText(
                method,
                Req({{"data", c.items}, {"dataFormat", c.format}, {"enableThreads", threads}})),
            Refusal(c.error));
        EXPECT_EQ(KeySignatures(), 0);
      }
    }
  }
}

// The password logs the key in before it signs (the hook is not asked); a wrong one is the
// key's answer. The batches log in before they read their items, the others after.
TEST_F(SigningTest, APasswordLogsInBeforeTheKeySigns) {
  const std::string pin = middleware::testing::kUserPin;
  ExpectSignedBy(Call("SignSeal", Req({{"data", "x"}, {"password", pin}}))["signData"], k2s_, "x");
  EXPECT_EQ(KeySignatures(), 1);
  EXPECT_EQ(loginer_->calls, 0);

  const std::string wrong = Refusal("设备密码错误");
  EXPECT_EQ(CallText("SignSeal", Req({{"data", "x"}, {"password", "00000000"}})), wrong);
  EXPECT_EQ(CallText("SignSealBatch", Req({{"data", Value::array({"YW!j"})},
                                           {"password", "00000000"},
                                           {"dataFormat", "base64"}})),
            wrong);
  EXPECT_EQ(CallText("SignSeal",
                     Req({{"data", "YW!j"}, {"password", "00000000"}, {"dataFormat", "base64"}})),
            Refusal("illegal base64 data at input byte 2"));
  EXPECT_EQ(KeySignatures(), 0);
}

TEST_F(SigningTest, ErrorReplies) {
  mw::testing::support::LogCapture log;
  struct Case {
    const char* method;
    std::string param;
    std::string reply;
    std::string logged;  // the text after "seal [ERROR] <method> "; empty: no error line
  };
  const std::string dup = "找到多个相同印章，请拔插多余的数字证书设备后重试";
  const std::vector<Case> cases = {
      {"SignSeal", R"({"context":)", kParamError,
       "parse error at line 1, column 12: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"SignSealBatch", R"({"context":"sa","data":[]} {})", kParamError,
       "parse error at line 1, column 28: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {"SignSealSignature", R"({"context":"sa","data":5})", kParamError,
       "json: cannot unmarshal number 5 into field data of type string"},
      {"SignSealSignatureBatch", R"({"context":"sa","data":"x"})", kParamError,
       "json: cannot unmarshal string into field data of type array"},
      {"SignSealHash", "", kParamError,
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"SignSeal", R"({"data":"x"})", kParamError, ""},
      {"SignSealSignature", R"({"context":"sa"})", kParamError, ""},
      {"SignSealBatch", R"({"context":"sa"})", kParamError, ""},
      {"SignSealSignatureBatch", R"({"context":"sa","data":null})", kParamError, ""},
      {"SignSealHash", R"({"context":"sa","hash":""})", kParamError, ""},
      {"SignSeal", Req({{"context", "Sa"}, {"data", "x"}}), kInitFailure, "印章环境不存在"},
      {"SignSealBatch", Req({{"context", "ghost"}, {"data", Value::array({"x"})}}), kInitFailure,
       "印章环境不存在"},
      {"SignSealSignature", Req({{"context", "ghost"}, {"data", "x"}}), kInitFailure,
       "印章环境不存在"},
      {"SignSealSignatureBatch", Req({{"context", "ghost"}, {"data", Value::array({"x"})}}),
       kInitFailure, "印章环境不存在"},
      {"SignSealHash", Req({{"context", "ghost"}, {"hash", "AA=="}}), kInitFailure,
       "印章环境不存在"},
      {"SignSeal", Req({{"sealSn", "GM1"}, {"data", "x"}}), Refusal(dup), dup},
      {"SignSealHash", Req({{"sealSn", "none"}, {"hash", "AA=="}}), Refusal("找不到对应的印章"),
       "找不到对应的印章"},
      {"SignSeal", Req({{"data", "x"}, {"certVerify", "ghost"}}), Refusal("证书验证实例不存在"),
       ""},
      {"SignSealSignatureBatch", Req({{"data", Value::array({"x"})}, {"sealVerify", "ghost"}}),
       Refusal("印章验证实例不存在"), ""},
      {"SignSealHash", Req({{"hash", "AA=!"}}), Refusal("illegal base64 data at input byte 2"), ""},
      {"SignSealSignature", Req({{"data", "x"}, {"charset", "latin1"}}),
       Refusal("不支持的编码格式"), ""},
      {"SignSeal", Req({{"data", "x"}, {"signAlg", "md5_rsa"}}),
       Refusal("不支持的签名算法：MD5_RSA"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param);
    const size_t seen = log.Text().size();
    EXPECT_EQ(CallText(c.method, c.param), c.reply);
    const std::string added = log.Text().substr(seen);
    if (c.logged.empty()) {
      EXPECT_EQ(added.find("[ERROR]"), std::string::npos) << added;
    } else {
      EXPECT_NE(added.find("seal [ERROR] " + std::string(c.method) + " " + c.logged),
                std::string::npos)
          << added;
    }
  }
  EXPECT_EQ(KeySignatures(), 0);
}

}  // namespace
}  // namespace mw::ws::handler::sealapi::signing_test
