#include "mwservice/ws/handler/sealapi/handsign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/pmr1/pmr1_config.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/ws/context/fake/fake_store_mkey_test_support.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"
#include "testing/pmr1enroll/fake_picture.h"
#include "testing/support/log_capture.h"

namespace mw::ws::handler::sealapi::handsign_test {
namespace {

using context::fake::FakeEnrollClient;
using json::Value;
using middleware::CertPtr;
using testing::kInitFailure;
using testing::kParamError;
using testing::Refusal;

// The common names of the certificates a chooser was shown, in order; it picks the last one.
class RecordingChooser : public middleware::CertSelector {
 public:
  Result<CertPtr> Select(const std::vector<CertPtr>& certs) override {
    std::lock_guard lock(mu_);
    shown_.clear();
    for (const auto& c : certs) shown_.push_back(c->GetSubjectItem(0).value_or(""));
    return certs.back();
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(shown_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> shown_;
};

// The test enrolment program's picture.
const std::vector<uint8_t>& Picture() {
  static const std::vector<uint8_t> bytes = [] {
    const std::string text = *common::Base64Decode(mw::testing::pmr1enroll::kPictureB64);
    return std::vector<uint8_t>(text.begin(), text.end());
  }();
  return bytes;
}

// The fixture's keys (k1 "SoftKey-a": k1/S1/sign, k1/S2/sign, k1/R/sign; k2 "SoftKey-b":
// k2/S/sign) under the stand-alone context "sa"; the enrolment client answers the test
// program's picture, a chooser records what it is shown, and pmr1Config.json is the case's.
// A signature whose key asks for its login gets it from the login hook, with the right PIN.
class HandSignTest : public testing::SealApiTest {
 protected:
  void SetUp() override {
    SealApiTest::SetUp();
    UseConfig(R"({"stand-alone": [{"name": "sa"}]})");
    pmr1::ResetDefaultPmr1ConfigForTesting();
    std::remove(ConfigPath().c_str());
    FakeEnrollClient::Install(enroll_);
    middleware::SetCertSelector(chooser_);
    middleware::SetLoginer(loginer_);
  }
  void TearDown() override {
    pmr1::SetEnrollClientFactory(nullptr);
    middleware::SetLoginer(nullptr);
    pmr1::ResetDefaultPmr1ConfigForTesting();
    std::remove(ConfigPath().c_str());
    SealApiTest::TearDown();
  }

  static std::string ConfigPath() { return middleware::testing::Root() + "/bin/pmr1Config.json"; }
  // The settings the next load reads.
  static void Pmr1Config(const Value& cfg) {
    pmr1::ResetDefaultPmr1ConfigForTesting();
    std::ofstream(ConfigPath(), std::ios::trunc) << cfg.dump();
  }
  // A request: the fields over {"context":"sa","data":"手写签名"}.
  static std::string Req(const Value& fields) {
    Value v = {{"context", "sa"}, {"data", "手写签名"}};
    v.update(fields);
    return v.dump();
  }
  // The seal signature of a successful reply, else the reply.
  std::string Signature(const std::string& reply) {
    const Value v = Value::parse(reply, nullptr, false);
    if (v.value("ret", -2) != 0 || !v.contains("sealSignature")) return "reply " + reply;
    return v["sealSignature"];
  }
  // The common name of the fixture's certificate that made a seal signature.
  std::string SignerOf(const std::string& sig) const {
    auto parsed = seal::asn1::ParseSignatureB64(sig);
    if (!parsed) return "<" + parsed.error().message + ">";
    auto cert = (*parsed)->GetSignerCert();
    if (!cert) return "<" + cert.error().message + ">";
    for (const auto& c : {s1_, s2_, r_, k2s_}) {
      if (seal::asn1::testing::B64(c->Der()) == *cert) return c->GetSubjectItem(0).value_or("");
    }
    return "<another certificate>";
  }
  int VerifyPins(const std::string& folder) {
    std::istringstream in(Journal(folder));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("SKF_VerifyPIN", 0) == 0;
    return n;
  }

  std::shared_ptr<FakeEnrollClient> enroll_ =
      std::make_shared<FakeEnrollClient>(pmr1::ImageInfo{Picture(), 5, 3});
  std::shared_ptr<RecordingChooser> chooser_ = std::make_shared<RecordingChooser>();
  std::shared_ptr<middleware::testing::PinLoginer> loginer_ =
      std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin);
};

// A seal signature over the data that carries the enrolment program's picture, checked by
// the set's own verification and seen by OpenSSL's parser.
TEST_F(HandSignTest, TheSignatureCarriesThePictureAndVerifies) {
  const std::string sn = k2s_->Parsed().serialDecimal;
  const std::string sig = Signature(Call("HandSign", Req({{"certSn", sn}})));
  ASSERT_EQ(sig.rfind("reply ", 0), std::string::npos) << sig;
  EXPECT_EQ(SignerOf(sig), "k2/S/sign");
  EXPECT_EQ(Call("VerifySealSignature",
                 Value{{"context", "sa"}, {"sealSignature", sig}, {"data", "手写签名"}}.dump()),
            R"({"ret":0})");
  EXPECT_NE(Call("VerifySealSignature",
                 Value{{"context", "sa"}, {"sealSignature", sig}, {"data", "别的数据"}}.dump()),
            R"({"ret":0})");

  dir_.Write("sig.der", *common::Base64Decode(sig));
  auto dump = dir_.Run("openssl asn1parse -inform DER -in sig.der");
  ASSERT_TRUE(dump);
  std::string hex = seal::asn1::testing::Hex(Picture());
  std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
  EXPECT_NE(dump->find(":1.2.156.112586.2.38"), std::string::npos) << *dump;
  EXPECT_NE(dump->find(hex), std::string::npos) << hex << "\n" << *dump;

  // Zero type and zoom stand for 3 and 100; others pass as they are.
  EXPECT_EQ(
      Signature(Call("HandSign", Req({{"certSn", sn}, {"handSignType", 2}, {"zoomSize", 50}})))
          .rfind("reply ", 0),
      std::string::npos);
  const auto asked = enroll_->Requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].clientType, "service");
  EXPECT_EQ(std::pair(asked[0].handSignType, asked[0].zoomSize), std::pair(3, 100));
  EXPECT_EQ(std::pair(asked[1].handSignType, asked[1].zoomSize), std::pair(2, 50));
}

// Which certificates the filters leave: the request's, else the configured ones; the device
// name exactly, the common name by its start; none with a serial number.
TEST_F(HandSignTest, TheFilters) {
  struct Case {
    const char* name;
    Value request;
    Value config;                    // null: no pmr1Config.json
    std::vector<std::string> shown;  // what the chooser saw; empty: not asked
    std::string reply;               // the signer's common name, or the refusal
  };
  const std::string notFound = R"({"ret":-535822332,"msg":"找不到对应的证书"})";
  const Case cases[] = {
      {"none",
       Value::object(),
       nullptr,
       {"k1/S1/sign", "k1/S2/sign", "k1/R/sign", "k2/S/sign"},
       "k2/S/sign"},
      {"device alone", {{"deviceFilter", "SoftKey-b"}}, nullptr, {}, "k2/S/sign"},
      {"device of three",
       {{"deviceFilter", "SoftKey-a"}},
       nullptr,
       {"k1/S1/sign", "k1/S2/sign", "k1/R/sign"},
       "k1/R/sign"},
      {"device in another case", {{"deviceFilter", "softkey-a"}}, nullptr, {}, notFound},
      {"name start",
       {{"certCnFilter", "k1/S"}},
       nullptr,
       {"k1/S1/sign", "k1/S2/sign"},
       "k1/S2/sign"},
      {"name inside", {{"certCnFilter", "S1"}}, nullptr, {}, notFound},
      {"both", {{"deviceFilter", "SoftKey-a"}, {"certCnFilter", "k1/R"}}, nullptr, {}, "k1/R/sign"},
      {"configured both",
       Value::object(),
       {{"deviceFilter", "SoftKey-a"}, {"certCnFilter", "k1/S"}},
       {"k1/S1/sign", "k1/S2/sign"},
       "k1/S2/sign"},
      {"request device over configured name",
       {{"deviceFilter", "SoftKey-a"}},
       {{"certCnFilter", "k1/S1"}},
       {"k1/S1/sign", "k1/S2/sign", "k1/R/sign"},
       "k1/R/sign"},
      {"request name over configured device",
       {{"certCnFilter", "k1/S1"}},
       {{"deviceFilter", "SoftKey-b"}},
       {},
       "k1/S1/sign"},
      {"configured device of none", Value::object(), {{"deviceFilter", "SoftKey-x"}}, {}, notFound},
      {"unreadable settings",
       Value::object(),
       "{",
       {"k1/S1/sign", "k1/S2/sign", "k1/R/sign", "k2/S/sign"},
       "k2/S/sign"},
      {"serial over filters",
       {{"certSn", s1_->Parsed().serialDecimal}, {"deviceFilter", "SoftKey-b"}},
       {{"certCnFilter", "k2"}},
       {},
       "k1/S1/sign"},
      {"unknown serial", {{"certSn", "12345"}}, nullptr, {}, Refusal("指定的证书不存在")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.config.is_null()) {
      pmr1::ResetDefaultPmr1ConfigForTesting();
      std::remove(ConfigPath().c_str());
    } else if (c.config.is_string()) {
      pmr1::ResetDefaultPmr1ConfigForTesting();
      std::ofstream(ConfigPath(), std::ios::trunc) << c.config.get<std::string>();
    } else {
      Pmr1Config(c.config);
    }
    const std::string reply = Call("HandSign", Req(c.request));
    const std::string sig = Signature(reply);
    EXPECT_EQ(sig.rfind("reply ", 0) == 0 ? reply : SignerOf(sig), c.reply);
    EXPECT_EQ(chooser_->Take(), c.shown);
  }
}

// Without a password, a key that is not logged in is tried once with the configured PIN and
// the method goes on whatever that gives; a logged-in key is left as it is. The request's
// PIN answers its failure. No PIN reaches the log.
TEST_F(HandSignTest, TheConfiguredPinIsTriedOnce) {
  mw::testing::support::LogCapture log;
  const std::string req = Req({{"certSn", k2s_->Parsed().serialDecimal}});
  ASSERT_TRUE(middleware::Logout(*app2_));
  Journal("b");
  Pmr1Config({{"password", middleware::testing::kUserPin}});
  EXPECT_EQ(Signature(Call("HandSign", req)).rfind("reply ", 0), std::string::npos);
  EXPECT_EQ(VerifyPins("b"), 1);
  EXPECT_EQ(loginer_->calls, 0);
  EXPECT_TRUE(k2s_->CheckLogined());

  // Logged in: the configured PIN, a wrong one, is not tried.
  Pmr1Config({{"password", "87654321"}});
  EXPECT_EQ(Signature(Call("HandSign", req)).rfind("reply ", 0), std::string::npos);
  EXPECT_EQ(VerifyPins("b"), 0);

  // Not logged in and a wrong configured PIN: one try, and the method goes on; the key's own
  // need of a login then goes to the login hook.
  ASSERT_TRUE(middleware::Logout(*app2_));
  Journal("b");
  const size_t asked = enroll_->Requests().size();
  EXPECT_EQ(Signature(Call("HandSign", req)).rfind("reply ", 0), std::string::npos);
  EXPECT_EQ(enroll_->Requests().size(), asked + 1);
  EXPECT_EQ(loginer_->calls, 1);
  EXPECT_EQ(VerifyPins("b"), 2);

  // The request's own wrong PIN answers the key's error before any capture.
  const std::string wrong =
      Call("HandSign", Req({{"certSn", k2s_->Parsed().serialDecimal}, {"password", "11223344"}}));
  EXPECT_NE(wrong.rfind(R"({"ret":0)", 0), 0u) << wrong;
  EXPECT_EQ(VerifyPins("b"), 1);
  EXPECT_EQ(loginer_->calls, 1);
  EXPECT_EQ(enroll_->Requests().size(), asked + 1);
  for (const char* pin : {"87654321", "11223344"}) EXPECT_FALSE(log.Contains(pin)) << pin;
}

TEST_F(HandSignTest, RefusalsAndTheEmptyPicture) {
  mw::testing::support::LogCapture log;
  const std::string sn = k2s_->Parsed().serialDecimal;
  EXPECT_EQ(Call("HandSign", ""), kParamError);
  EXPECT_TRUE(log.Contains("seal [ERROR] handSignRequest ")) << log.Text();
  EXPECT_EQ(Call("HandSign", R"({"context":"sa"})"), kParamError);
  EXPECT_EQ(Call("HandSign", Req({{"certSn", sn}, {"certVerify", "nope"}})),
            Refusal("证书验证实例不存在"));
  EXPECT_EQ(Call("HandSign", Req({{"certSn", sn}, {"dataFormat", "base64"}, {"data", "@@"}})),
            Refusal("illegal base64 data at input byte 0"));
  EXPECT_TRUE(enroll_->Requests().empty());

  // A missing context is told only once the chooser has been answered.
  EXPECT_EQ(Call("HandSign", Req({{"context", "nope"}})), kInitFailure);
  EXPECT_EQ(chooser_->Take().size(), 4u);
  EXPECT_TRUE(log.Contains("seal [ERROR] HandSign 印章环境不存在")) << log.Text();
  middleware::SetCertSelector(nullptr);
  EXPECT_EQ(Call("HandSign", Req(Value::object())),
            R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})");

  FakeEnrollClient::Install(std::make_shared<FakeEnrollClient>(pmr1::ImageInfo{{}, 0, 0}));
  EXPECT_EQ(Call("HandSign", Req({{"certSn", sn}})), Refusal("没有获取到用户签字图片"));
  FakeEnrollClient::Install(std::make_shared<FakeEnrollClient>(Fail("exit status 2")));
  EXPECT_EQ(Call("HandSign", Req({{"certSn", sn}})), Refusal("exit status 2"));
}

}  // namespace
}  // namespace mw::ws::handler::sealapi::handsign_test
