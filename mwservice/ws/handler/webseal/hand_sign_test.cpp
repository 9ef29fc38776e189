#include "mwservice/ws/handler/webseal/hand_sign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/pmr1/pmr1_config.h"
#include "mwservice/seal/asn1/signature_formats.h"
#include "mwservice/ws/context/fake/fake_store_mkey_test_support.h"
#include "mwservice/ws/handler/webseal/webseal_test_support.h"
#include "testing/pmr1enroll/fake_picture.h"
#include "testing/support/log_capture.h"

namespace mw::ws::handler::webseal::hand_sign_test {
namespace {

using context::fake::FakeEnrollClient;
using json::Value;
using middleware::CertPtr;
using sealapi::testing::kInitFailure;
using sealapi::testing::kParamError;
using sealapi::testing::Refusal;

constexpr char kContent[] = "手写签名";
const std::string kNotFound = R"({"ret":-535822332,"msg":"找不到对应的证书"})";

// Takes the certificate of the least common name it is shown, whatever the keys' order, and
// counts how many it was shown.
class LeastNameOfShown : public middleware::CertSelector {
 public:
  Result<CertPtr> Select(const std::vector<CertPtr>& certs) override {
    std::lock_guard lock(mu_);
    shown_ = certs.size();
    return *std::min_element(certs.begin(), certs.end(), [](const CertPtr& a, const CertPtr& b) {
      return a->GetSubjectItem(0) < b->GetSubjectItem(0);
    });
  }
  size_t Shown() {
    std::lock_guard lock(mu_);
    return std::exchange(shown_, 0);
  }

 private:
  std::mutex mu_;
  size_t shown_ = 0;
};

// The fixture's keys (k1 "SoftKey-a": k1/S1/sign, k1/S2/sign, k1/R/sign; k2 "SoftKey-b":
// k2/S/sign), the enrolment client answering the test program's picture, a chooser, and the
// case's pmr1Config.json.
class WebSealHandSignTest : public testing::WebSealTest {
 protected:
  void SetUp() override {
    WebSealTest::SetUp();
    Settings(nullptr);
    FakeEnrollClient::Install(enroll_);
    middleware::SetCertSelector(chooser_);
  }
  void TearDown() override {
    pmr1::SetEnrollClientFactory(nullptr);
    middleware::SetCertSelector(nullptr);
    Settings(nullptr);
    WebSealTest::TearDown();
  }

  // The settings the next load reads: none for null, a text as it stands.
  static void Settings(const Value& cfg) {
    pmr1::ResetDefaultPmr1ConfigForTesting();
    const std::string path = middleware::testing::Root() + "/bin/pmr1Config.json";
    std::remove(path.c_str());
    if (!cfg.is_null()) {
      std::ofstream(path, std::ios::trunc)
          << (cfg.is_string() ? cfg.get<std::string>() : cfg.dump());
    }
  }
  std::string Sign(const Value& fields = Value::object()) {
    Value v = {{"content", kContent}};
    v.update(fields);
    return Call("HandSign", v.dump());
  }
  // The signer's common name of a successful reply, else the reply.
  std::string SignerOf(const std::string& reply) {
    const Value v = Value::parse(reply, nullptr, false);
    if (v.value("ret", -2) != 0) return reply;
    auto parsed = seal::asn1::ParseSignatureB64(v.value("result", ""));
    if (!parsed) return parsed.error().message;
    auto cert = (*parsed)->GetSignerCert();
    for (const auto& c : {s1_, s2_, r_, k2s_}) {
      if (cert && c->GetCertB64() == *cert) return c->GetSubjectItem(0).value_or("");
    }
    return "<another certificate>";
  }
  const std::string picture_ = *common::Base64Decode(mw::testing::pmr1enroll::kPictureB64);
  std::shared_ptr<FakeEnrollClient> enroll_ = std::make_shared<FakeEnrollClient>(
      pmr1::ImageInfo{std::vector<uint8_t>(picture_.begin(), picture_.end()), 5, 3});
  std::shared_ptr<LeastNameOfShown> chooser_ = std::make_shared<LeastNameOfShown>();
};

TEST_F(WebSealHandSignTest, ASealSignatureOverTheGbkContentWithThePicture) {
  Settings(Value{{"deviceFilter", "SoftKey-b"}});
  const Value reply = Ok("HandSign", Value{{"content", kContent}}.dump());
  const std::string sig = reply.value("result", "");
  EXPECT_EQ(SignerOf(reply.dump()), "k2/S/sign");
  auto parsed = seal::asn1::ParseSignatureB64(sig);
  ASSERT_TRUE(parsed) << parsed.error();
  auto pic = dynamic_cast<const seal::asn1::SignatureP7&>(**parsed).GetHandSignPic();
  ASSERT_TRUE(pic) << pic.error();
  EXPECT_EQ(std::string(pic->begin(), pic->end()), picture_);
  EXPECT_EQ(Call("VerifyHandSign", Value{{"content", kContent}, {"sealresult", sig}}.dump()),
            R"({"ret":0})");
  EXPECT_NE(Call("VerifyHandSign", Value{{"content", "别的内容"}, {"sealresult", sig}}.dump()),
            R"({"ret":0})");
  const std::string shown =
      Value{{"ret", 0}, {"verifysealpic", mw::testing::pmr1enroll::kPictureB64}}.dump();
  EXPECT_EQ(Call("GetHandSignPicFromResult", Value{{"sealresult", sig}}.dump()), shown);

  // Sign type 3 always; zoom 0 stands for 100.
  EXPECT_EQ(SignerOf(Sign({{"nzoomsize", 50}})), "k2/S/sign");
  using Asked = std::tuple<std::string, int, int>;
  std::vector<Asked> asked;
  for (const auto& r : enroll_->Requests())
    asked.emplace_back(r.clientType, r.handSignType, r.zoomSize);
  EXPECT_EQ(asked, (std::vector<Asked>{{"service", 3, 100}, {"service", 3, 50}}));
}

// Only the configured filters choose: the device name exactly, the common name by its start.
TEST_F(WebSealHandSignTest, TheConfiguredFilters) {
  struct Case {
    const char* name;
    Value config;  // null: no pmr1Config.json
    Value request;
    size_t shown;       // certificates the chooser saw; 0: not asked
    std::string reply;  // the signer's common name, or the refusal
  } cases[] = {
      {"none", nullptr, Value::object(), 4, "k1/R/sign"},
      {"the request's filters are not read",
       nullptr,
       {{"deviceFilter", "SoftKey-b"}, {"certCnFilter", "k2"}},
       4,
       "k1/R/sign"},
      {"unreadable settings", "{", Value::object(), 4, "k1/R/sign"},
      {"device", {{"deviceFilter", "SoftKey-b"}}, Value::object(), 0, "k2/S/sign"},
      {"device in another case", {{"deviceFilter", "softkey-b"}}, Value::object(), 0, kNotFound},
      {"name start", {{"certCnFilter", "k1/S"}}, Value::object(), 2, "k1/S1/sign"},
      {"name inside", {{"certCnFilter", "S2"}}, Value::object(), 0, kNotFound},
      {"both",
       {{"deviceFilter", "SoftKey-a"}, {"certCnFilter", "k1/R"}},
       Value::object(),
       0,
       "k1/R/sign"},
      {"both of none",
       {{"deviceFilter", "SoftKey-b"}, {"certCnFilter", "k1"}},
       Value::object(),
       0,
       kNotFound},
  };
  for (const auto& c : cases) {
    Settings(c.config);
    EXPECT_EQ(SignerOf(Sign(c.request)), c.reply) << c.name;
    EXPECT_EQ(chooser_->Shown(), c.shown) << c.name;
  }
  EXPECT_EQ(enroll_->Requests().size(), 6u);
}

// The configured PIN logs in whether the key is logged in or not, and a wrong one answers
// before any capture; no PIN reaches the log.
TEST_F(WebSealHandSignTest, TheConfiguredPinIsAlwaysUsed) {
  mw::testing::support::LogCapture log;
  UserEvents();
  Settings(Value{{"deviceFilter", "SoftKey-b"}, {"password", middleware::testing::kUserPin}});
  EXPECT_EQ(SignerOf(Sign()), "k2/S/sign");
  EXPECT_EQ(SignerOf(Sign()), "k2/S/sign");
  EXPECT_EQ(UserEvents(), (std::vector<std::string>{"login", "login"}));

  Settings(Value{{"deviceFilter", "SoftKey-b"}, {"password", "87654321"}});
  const std::string wrong = Sign();
  EXPECT_NE(wrong.rfind(R"({"ret":0)", 0), 0u) << wrong;
  EXPECT_EQ(UserEvents(), std::vector<std::string>{"wrong-password"});
  EXPECT_EQ(enroll_->Requests().size(), 2u);
  EXPECT_FALSE(log.Contains("87654321"));
}

TEST_F(WebSealHandSignTest, Refusals) {
  mw::testing::support::LogCapture log;
  EXPECT_EQ(Call("HandSign", ""), kParamError);
  EXPECT_TRUE(log.Contains("seal [ERROR] HandSign ")) << log.Text();
  EXPECT_EQ(Sign({{"content", ""}}), kParamError);
  middleware::SetCertSelector(nullptr);
  EXPECT_EQ(Sign(), R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})");
  EXPECT_TRUE(enroll_->Requests().empty());

  Settings(Value{{"deviceFilter", "SoftKey-b"}});
  FakeEnrollClient::Install(std::make_shared<FakeEnrollClient>(pmr1::ImageInfo{{}, 0, 0}));
  EXPECT_EQ(Sign(), Refusal("没有获取到用户签字图片"));
  FakeEnrollClient::Install(std::make_shared<FakeEnrollClient>(Fail("exit status 2")));
  EXPECT_EQ(Sign(), Refusal("exit status 2"));
}

// A missing context is told once the certificate has been chosen, and logged.
TEST_F(WebSealHandSignTest, WithoutItsContext) {
  mw::testing::support::LogCapture log;
  Service({"nope"});
  EXPECT_EQ(Sign(), kInitFailure);
  EXPECT_EQ(chooser_->Shown(), 4u);
  EXPECT_TRUE(log.Contains("seal [ERROR] HandSign 印章环境不存在")) << log.Text();
  EXPECT_TRUE(enroll_->Requests().empty());
}

}  // namespace
}  // namespace mw::ws::handler::webseal::hand_sign_test
