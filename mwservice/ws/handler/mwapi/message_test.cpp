// The signed-message methods over a real websocket connection, on a soft key with an SM2 and an
// RSA signing certificate. What they make is checked by the test's own DER walk and libcrypto;
// time-stamps come from fake contexts that keep what they were asked.
#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/ws/context/fake/fake_contexts_test_support.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/mwapi/message_test_support.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using namespace mwapi::testing;
using context::fake::FakeTimeStampContext;
using context::manager::ContextManager;
using Json = json::Value;

// A time-stamp response as the fake authority gives it (status granted, no token), and one a
// page brings along.
const Bytes kTsaResponse = {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x00};
const char kTsaResponseB64[] = "MAUwAwIBAA==";
const Bytes kPageResponse = {0x30, 0x03, 0x02, 0x01, 0x00};
const char kPageResponseB64[] = "MAMCAQA=";

const char kTimeStampAttr[] = "1.2.840.113549.1.9.16.2.14";
const char kSealContentDigestAttr[] = "1.2.156.112586.2.11";
const char kSealTimeAttr[] = "1.2.156.112586.2.14";
const char kSealTimeStampAttr[] = "1.2.156.112586.2.15";

std::string B64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Result<CheckedMessage> Check(const Json& b64, ByteView detached = {}) {
  if (!b64.is_string()) return Fail("no message in the reply");
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(b64.get<std::string>()));
  return CheckSignedData(ToBytes(der), detached);
}

class MwMessage : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
    MakeKey("na", "k1", {Sm2("S"), ContainerSpec("R", softskf::certgen::KeyType::RSA)});
    Load();
    for (const auto& c : GetCerts(CertKindSign)) (c->IsSM2() ? sm2_ : rsa_) = c;
    ASSERT_TRUE(sm2_ && rsa_);
    // The default context's digest is SHA-256, so a test sees that its digest is the one used.
    tsa_ = std::make_shared<FakeTimeStampContext>("tsa", 3);
    tsa_->SetResponse(std::string(kTsaResponseB64));
    other_ = std::make_shared<FakeTimeStampContext>("other", 1);
    other_->SetResponse(std::string(kTsaResponseB64));
    std::shared_ptr<ContextManager> m = ContextManager::NewEmptyContextManager();
    m->SetTimeStamp("tsa", tsa_);
    m->SetTimeStamp("other", other_);
    m->SetDefaultTimeStamp("tsa");
    contexts_ = m;
    svc_ = std::make_unique<mw::ws::handler::mwapi::testing::MwTestService>(
        service::ServiceId::Mw, mw::ws::handler::mwapi::testing::EnvWithContexts(m));
    page_ = svc_->Connect();
    ASSERT_TRUE(page_);
  }
  void TearDown() override {
    page_.reset();
    svc_.reset();
    TreeTest::TearDown();
  }

  std::string Raw(const char* method, const std::string& param) {
    auto r = page_->Call(method, param);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::string();
  }
  Json Call(const char* method, const Json& param) {
    return Json::parse(Raw(method, param.dump()));
  }
  // A request that names the certificate and brings the PIN.
  static Json With(const CertPtr& cert, Json param) {
    param["sn"] = cert->Parsed().serialDecimal;
    param["password"] = kUserPin;
    return param;
  }

  CertPtr sm2_, rsa_;
  std::shared_ptr<FakeTimeStampContext> tsa_, other_;
  std::shared_ptr<ContextManager> contexts_;
  std::unique_ptr<mw::ws::handler::mwapi::testing::MwTestService> svc_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

TEST_F(MwMessage, AttachedDetachedAndCompatibleMessagesVerifyOnTheirOwn) {
  for (const CertPtr& cert : {sm2_, rsa_}) {
    const bool sm2 = cert == sm2_;
    for (bool detach : {false, true}) {
      for (bool compat : {false, true}) {
        SCOPED_TRACE(std::string(sm2 ? "SM2" : "RSA") + (detach ? " detached" : " attached") +
                     (compat ? " compatible" : " plain"));
        // The compatible form gets binary data through the base64 format.
        const std::string format = compat ? "base64" : "";
        const std::string data = compat ? "AAEC/w==" : "签名原文 <&>";
        const Bytes bytes = compat ? Bytes{0x00, 0x01, 0x02, 0xff} : ToBytes(data);
        Json r = Call("SignMessage", With(cert, {{"data", data},
                                                 {"dataFormat", format},
                                                 {"detachData", detach},
                                                 {"compatP11", compat}}));
        ASSERT_EQ(r["ret"], 0) << r.dump();
        auto m = Check(r["message"], detach ? ByteView(bytes) : ByteView());
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(m->content.has_value(), !detach);
        if (m->content) {
          EXPECT_EQ(*m->content, bytes);
        }
        EXPECT_EQ(m->cert, cert->Raw());
        EXPECT_EQ(m->digestAlgorithm, sm2 ? "1.2.156.10197.1.401" : "1.3.14.3.2.26");
        EXPECT_EQ(m->signatureAlgorithm, sm2 ? "1.2.156.10197.1.501" : "1.2.840.113549.1.1.5");
        EXPECT_EQ(m->signedAttributes, !compat);
        EXPECT_FALSE(m->attributes.count(kTimeStampAttr));

        // The service's own check: a detached message only with the same data.
        Json v = {{"message", r["message"]}, {"dataFormat", format}};
        if (!detach) {
          EXPECT_EQ(Call("VerifyMessage", v), Json({{"ret", 0}, {"data", data}}));
          continue;
        }
        EXPECT_NE(Call("VerifyMessage", v)["ret"], 0);
        v["data"] = compat ? "AAEC/g==" : "其他原文";
        EXPECT_NE(Call("VerifyMessage", v)["ret"], 0);
        v["data"] = data;
        EXPECT_EQ(Call("VerifyMessage", v), Json({{"ret", 0}, {"data", ""}}));
      }
    }
  }
}

TEST_F(MwMessage, TimeStampsComeFromTheChosenContextOverTheDataItself) {
  const std::string data = "需要时间戳的原文";
  // With a time-stamp the compatible form is not used: it has no attributes to carry one.
  Json r = Call("SignMessage",
                With(sm2_, {{"data", data}, {"withTimeStamp", true}, {"compatP11", true}}));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  auto m = Check(r["message"]);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE(m->signedAttributes);
  EXPECT_EQ(m->attributes[kTimeStampAttr], Encode(0x04, kTsaResponse));
  auto calls = tsa_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "SignTimeStamp");
  EXPECT_EQ(calls[0].data, ToBytes(data));
  EXPECT_EQ(calls[0].alg, 3);
  EXPECT_TRUE(calls[0].hasCert);
  EXPECT_EQ(Call("GetMessageInfo", {{"message", r["message"]}}),
            Json({{"ret", 0},
                  {"messageInfo",
                   {{"content", data},
                    {"signCert", sm2_->GetCertB64()},
                    {"timeStamp", kTsaResponseB64}}}}));

  // A named context, with its own digest.
  r = Call("SignMessage",
           With(rsa_, {{"data", data}, {"withTimeStamp", true}, {"context", "other"}}));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  ASSERT_TRUE(Check(r["message"]));
  calls = other_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].alg, 1);
  EXPECT_TRUE(calls[0].hasCert);

  // The page's own time-stamp asks no context; without withTimeStamp it is ignored.
  r = Call("SignMessage",
           With(sm2_, {{"data", data}, {"withTimeStamp", true}, {"timeStamp", kPageResponseB64}}));
  m = Check(r["message"]);
  ASSERT_TRUE(m) << r.dump();
  EXPECT_EQ(m->attributes[kTimeStampAttr], Encode(0x04, kPageResponse));
  r = Call("SignMessage", With(sm2_, {{"data", data}, {"timeStamp", kPageResponseB64}}));
  m = Check(r["message"]);
  ASSERT_TRUE(m) << r.dump();
  EXPECT_FALSE(m->attributes.count(kTimeStampAttr));
  EXPECT_EQ(Call("GetMessageInfo", {{"message", r["message"]}})["messageInfo"]["timeStamp"], "");
  EXPECT_EQ(tsa_->Calls().size(), 1u);

  EXPECT_EQ(
      Call("SignMessage", With(sm2_, {{"data", data}, {"withTimeStamp", true}, {"context", "x"}})),
      Json({{"ret", -1}, {"msg", "找不到时间戳环境x"}}));
  tsa_->SetResponse(Fail("时间戳服务器无响应"));
  EXPECT_EQ(Call("SignMessage", With(sm2_, {{"data", data}, {"withTimeStamp", true}})),
            Json({{"ret", -1}, {"msg", "时间戳服务器无响应"}}));
  contexts_->SetDefaultTimeStamp("");
  EXPECT_EQ(Call("SignMessage", With(sm2_, {{"data", data}, {"withTimeStamp", true}})),
            Json({{"ret", -1}, {"msg", "没有配置默认时间戳环境"}}));
}

TEST_F(MwMessage, BatchSignsEveryElementOrNothing) {
  const std::vector<std::string> data = {"第一", "second", "третий"};
  Json r = Call("SignMessageBatch", With(sm2_, {{"data", data}, {"withTimeStamp", true}}));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  ASSERT_EQ(r["message"].size(), 3u);
  auto calls = tsa_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto m = Check(r["message"][i]);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(*m->content, ToBytes(data[i]));
    EXPECT_EQ(calls[i].data, ToBytes(data[i]));
    EXPECT_EQ(m->attributes[kTimeStampAttr], Encode(0x04, kTsaResponse));
  }

  // The page's time-stamps, one per element, in order.
  r = Call("SignMessageBatch", With(rsa_, {{"data", {"a", "b"}},
                                           {"detachData", true},
                                           {"withTimeStamp", true},
                                           {"timeStamp", {kPageResponseB64, kTsaResponseB64}}}));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  auto first = Check(r["message"][0], ToBytes("a"));
  auto second = Check(r["message"][1], ToBytes("b"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->attributes[kTimeStampAttr], Encode(0x04, kPageResponse));
  EXPECT_EQ(second->attributes[kTimeStampAttr], Encode(0x04, kTsaResponse));
  r = Call("SignMessageBatch", With(rsa_, {{"data", {"a", "b"}}, {"compatP11", true}}));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  EXPECT_TRUE(Check(r["message"][1]));
  EXPECT_EQ(tsa_->Calls().size(), 3u);

  // Refused before anything is signed or time-stamped.
  EXPECT_EQ(
      Call("SignMessageBatch",
           With(sm2_, {{"data", data}, {"withTimeStamp", true}, {"timeStamp", {"MAA=", "MAA="}}})),
      Json::parse(kParamError));
  EXPECT_EQ(Call("SignMessageBatch", With(sm2_, {{"data", Json::array()}})),
            Json::parse(kParamError));
  EXPECT_EQ(Raw("SignMessageBatch", ""), kParamError);
  // An element that does not decode fails the whole call.
  r = Call("SignMessageBatch",
           With(sm2_, {{"data", {"YWJj", "Y*jj", "YWJj"}}, {"dataFormat", "base64"}}));
  EXPECT_EQ(r["ret"], -1);
  EXPECT_NE(r["msg"].get<std::string>().find("illegal base64 data"), std::string::npos);
  EXPECT_FALSE(r.contains("message"));
  EXPECT_EQ(tsa_->Calls().size(), 3u);
  contexts_->SetDefaultTimeStamp("");
  EXPECT_EQ(Call("SignMessageBatch", With(sm2_, {{"data", data}, {"withTimeStamp", true}})),
            Json({{"ret", -1}, {"msg", "没有配置默认时间戳环境"}}));
}

TEST_F(MwMessage, HashMessagesCarryTheDigestAndTheSealAttributes) {
  const Bytes content = ToBytes("印章原文");
  const Bytes sm3 = Digest("SM3", content);
  // Only the seal time-stamp: a time-stamp is obtained over the digest taken as data, and it
  // goes into the seal attribute alone.
  Json r = Call("SignMessageHash", With(sm2_, {{"hash", B64(sm3)},
                                               {"alg", "sm3"},
                                               {"extAttr", {{"enableSealTimeStamp", true}}}}));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  auto m = Check(r["message"], content);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_FALSE(m->content);
  EXPECT_EQ(m->attributes[kSealTimeStampAttr], Encode(0x04, kTsaResponse));
  EXPECT_FALSE(m->attributes.count(kTimeStampAttr));
  EXPECT_FALSE(m->attributes.count(kSealTimeAttr));
  auto calls = tsa_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "SignTimeStamp");
  EXPECT_EQ(calls[0].data, sm3);
  EXPECT_EQ(calls[0].alg, 3);
  EXPECT_TRUE(calls[0].hasCert);
  EXPECT_EQ(Call("VerifyMessage", {{"message", r["message"]}, {"data", "印章原文"}}),
            Json({{"ret", 0}, {"data", ""}}));

  // Every attribute, with the page's time-stamp: no context is asked.
  r = Call("SignMessageHash", With(sm2_, {{"hash", B64(sm3)},
                                          {"alg", "SM3"},
                                          {"withTimeStamp", true},
                                          {"timeStamp", kPageResponseB64},
                                          {"extAttr",
                                           {{"enableSealContentDigest", true},
                                            {"enableSealTime", true},
                                            {"enableSealTimeStamp", true}}}}));
  m = Check(r["message"], content);
  ASSERT_TRUE(m) << r.dump();
  EXPECT_EQ(m->attributes[kTimeStampAttr], Encode(0x04, kPageResponse));
  EXPECT_EQ(m->attributes[kSealTimeStampAttr], Encode(0x04, kPageResponse));
  EXPECT_TRUE(m->attributes.count(kSealTimeAttr));
  auto outer = Elements(m->attributes[kSealContentDigestAttr]);
  ASSERT_TRUE(outer && outer->size() == 1);
  auto seq = Elements((*outer)[0].content);
  ASSERT_TRUE(seq && seq->size() == 1);
  auto parts = Elements((*seq)[0].content);
  ASSERT_TRUE(parts && parts->size() == 2);
  EXPECT_EQ(OidText((*parts)[0]), "1.2.156.10197.1.401.1");
  EXPECT_EQ(Bytes((*parts)[1].content.begin(), (*parts)[1].content.end()), sm3);
  EXPECT_EQ(tsa_->Calls().size(), 1u);

  // RSA takes SHA-1 of the content.
  r = Call("SignMessageHash", With(rsa_, {{"hash", B64(Digest("SHA1", content))}}));
  m = Check(r["message"], content);
  ASSERT_TRUE(m) << r.dump();
  EXPECT_EQ(m->signatureAlgorithm, "1.2.840.113549.1.1.5");

  EXPECT_EQ(Call("SignMessageHash", With(sm2_, {{"hash", B64(sm3)},
                                                {"alg", "sha512"},
                                                {"extAttr", {{"enableSealContentDigest", true}}}})),
            Json({{"ret", -1}, {"msg", "不支持的算法：SHA512"}}));
  EXPECT_EQ(Raw("SignMessageHash", ""), kParamError);
  EXPECT_EQ(Call("SignMessageHash", With(sm2_, {{"hash", "ab*"}}))["ret"], -1);
}

TEST_F(MwMessage, VerificationReportsPerElementAndNeverReturnsUncheckedContent) {
  Json attached = Call("SignMessage", With(sm2_, {{"data", "甲"}}))["message"];
  Json detached =
      Call("SignMessage", With(rsa_, {{"data", "乙"}, {"detachData", true}}))["message"];
  auto der = common::Base64Decode(attached.get<std::string>());
  ASSERT_TRUE(der);
  Bytes tampered = ToBytes(*der);
  tampered[tampered.size() - 3] ^= 0x01;
  ASSERT_TRUE(CheckSignedData(ToBytes(*der)));
  ASSERT_FALSE(CheckSignedData(tampered));

  Json r = Call("VerifyMessageBatch", {{"message", {attached, "Y*jj", B64(tampered)}}});
  ASSERT_EQ(r["ret"], 0) << r.dump();
  ASSERT_EQ(r["result"].size(), 3u);
  EXPECT_EQ(r["result"][0], Json({{"ok", true}, {"errorMessage", ""}, {"data", "甲"}}));
  EXPECT_EQ(r["result"][1]["ok"], false);
  EXPECT_NE(r["result"][1]["errorMessage"].get<std::string>().find("illegal base64 data"),
            std::string::npos);
  EXPECT_EQ(r["result"][1]["data"], "");
  EXPECT_EQ(r["result"][2]["ok"], false);
  EXPECT_NE(r["result"][2]["errorMessage"], "");
  r = Call("VerifyMessageBatch", {{"message", {detached, detached}}, {"data", {"乙", "丙"}}});
  EXPECT_EQ(r["result"][0], Json({{"ok", true}, {"errorMessage", ""}, {"data", ""}}));
  EXPECT_EQ(r["result"][1]["ok"], false);
  EXPECT_EQ(Call("VerifyMessageBatch", {{"message", {detached}}, {"data", {"乙", "丙"}}}),
            Json::parse(kParamError));
  EXPECT_EQ(Call("VerifyMessageBatch", {{"message", Json::array()}}), Json::parse(kParamError));
  EXPECT_EQ(Raw("VerifyMessageBatch", ""), kParamError);
  EXPECT_EQ(Raw("VerifyMessage", ""), kParamError);
  EXPECT_EQ(Raw("SignMessage", ""), kParamError);
  EXPECT_EQ(Raw("SignMessage", R"({"sn":5,"data":"x"})"), kParamError);
  EXPECT_EQ(Raw("GetMessageInfo", "").rfind(R"({"ret":-1,)", 0), 0u);

  // A compatible message signs its carried content: other data from the page is not checked
  // by that signature, so it must not pass.
  Json compat = Call("SignMessage", With(sm2_, {{"data", "甲"}, {"compatP11", true}}))["message"];
  EXPECT_EQ(Call("VerifyMessage", {{"message", compat}, {"data", "甲"}}),
            Json({{"ret", 0}, {"data", "甲"}}));
  EXPECT_EQ(Call("VerifyMessage", {{"message", compat}, {"data", "乙"}}),
            Json({{"ret", -1}, {"msg", "签名消息中的原文与传入的原文不一致"}}));

  // A detached signature of one text with another text slipped in as content: the signature
  // holds for the page's data, but the content it would hand back was never signed.
  auto plain = common::Base64Decode(
      Call("SignMessage", With(sm2_, {{"data", "乙"}, {"detachData", true}}))["message"]
          .get<std::string>());
  ASSERT_TRUE(plain);
  const Bytes bytes = ToBytes(*plain);
  auto top = Elements(bytes);
  auto ci = Elements((*top)[0].content);
  auto wrap = Elements((*ci)[1].content);
  auto sd = Elements((*wrap)[0].content);
  ASSERT_TRUE(sd && sd->size() == 5);
  auto encap = Elements((*sd)[2].content);
  Bytes body;
  for (size_t i = 0; i < sd->size(); ++i) {
    if (i != 2) {
      body.insert(body.end(), (*sd)[i].whole.begin(), (*sd)[i].whole.end());
      continue;
    }
    Bytes inner((*encap)[0].whole.begin(), (*encap)[0].whole.end());
    const Bytes slipped = Encode(0xA0, Encode(0x04, ToBytes("转账一百万")));
    inner.insert(inner.end(), slipped.begin(), slipped.end());
    const Bytes e = Encode(0x30, inner);
    body.insert(body.end(), e.begin(), e.end());
  }
  Bytes outer((*ci)[0].whole.begin(), (*ci)[0].whole.end());
  const Bytes sdDer = Encode(0xA0, Encode(0x30, body));
  outer.insert(outer.end(), sdDer.begin(), sdDer.end());
  const std::string forged = B64(Encode(0x30, outer));
  EXPECT_EQ(Call("VerifyMessage", {{"message", forged}, {"data", "乙"}}),
            Json({{"ret", -1}, {"msg", "签名消息中的原文与传入的原文不一致"}}));
  EXPECT_EQ(
      Call("VerifyMessageBatch", {{"message", {forged}}, {"data", {"乙"}}})["result"][0]["ok"],
      false);
  // Read without verification, the content is shown as it stands.
  EXPECT_EQ(Call("GetMessageInfo", {{"message", forged}})["messageInfo"]["content"], "转账一百万");
}

TEST_F(MwMessage, WithoutPinTheKeyAsksThroughTheLoginHookOnce) {
  auto hook = std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin);
  SetLoginer(hook);
  Json req = {{"sn", sm2_->Parsed().serialDecimal}, {"data", "abc"}};
  Json r = Call("SignMessage", req);
  ASSERT_EQ(r["ret"], 0) << r.dump();
  EXPECT_TRUE(Check(r["message"]));
  EXPECT_EQ(Call("SignMessage", req)["ret"], 0);
  EXPECT_EQ(hook->calls, 1);
  req["password"] = "00000000";
  EXPECT_NE(Call("SignMessage", req)["ret"], 0);
  EXPECT_EQ(hook->calls, 1);
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
