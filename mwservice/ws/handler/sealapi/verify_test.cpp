#include "mwservice/ws/handler/sealapi/verify.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/sealapi/conventions.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::sealapi {
namespace {

using json::Value;

using testing::kParamError;
using testing::Refusal;

std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// "YYYY-MM-DD hh:mm:ss" of a moment, on the local clock or in UTC.
std::string Wall(std::time_t t, bool utc) {
  std::tm tm{};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
  return out;
}

std::string Ok() { return R"({"ret":0})"; }
// The reply of the context's own error.
std::string Refused(const Error& err) { return CreateErrorResponse("", err); }

// A batch reply: per item nullptr for a success, else the item's error.
std::string Results(const std::vector<const Status*>& items) {
  std::string out = R"({"ret":0,"result":[)";
  for (const auto* st : items) {
    if (out.back() == '}') out += ",";
    out += st ? R"({"ok":false,"errorMessage":)" + Value(st->error().message).dump() + "}"
              : R"({"ok":true,"errorMessage":""})";
  }
  return out + "]}";
}

// The stand-alone context "sa" over the fixture's keys; signatures are made on its holder,
// with the seal "GM1" of the certificate S1.
class SealVerifyTest : public testing::SealApiTest {
 protected:
  void SetUp() override {
    SealApiTest::SetUp();
    UseConfig(R"({"stand-alone": [{"name": "sa"}]})");
    auto holder = FindContext(CaseCall(), "sa", "test", ContextMiss::NotFound);
    ASSERT_TRUE(holder) << holder.error();
    holder_ = *holder;
    auto seals = holder_->ListSeal(nullptr);
    ASSERT_TRUE(seals) << seals.error();
    for (const auto& s : *seals) {
      if (s.SealSn == "GM1" && s.Cert == s1_) item_ = s;
    }
    ASSERT_TRUE(item_.Cert);
    // As a page's LoginSeal would, so that signing asks nobody.
    ASSERT_TRUE(item_.Login(middleware::testing::kUserPin));
    certB64_ = common::Base64Encode(Text(s1_->Der()));
    page_ = Page();
    ASSERT_TRUE(page_);
  }

  std::string Call(std::string_view method, const Value& param) {
    auto reply = page_->Call(method, param.dump());
    return reply ? *reply : "<" + reply.error().message + ">";
  }

  seal::context::SignSealResult SignSeal(const std::string& data) {
    auto r = holder_->SignSeal(item_, crypto::AsBytes(data), nullptr, nullptr);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : seal::context::SignSealResult{};
  }
  std::string SealSignature(const std::string& data) {
    auto r = holder_->SignSealSignature(item_, crypto::AsBytes(data), nullptr, nullptr);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : "";
  }

  // The signSealData of a SignSeal result, its sign time as given.
  static Value Item(const std::string& data, const seal::context::SignSealResult& r,
                    const std::string& signTime) {
    return {{"data", data},        {"cert", r.Cert},           {"signature", r.Signature},
            {"seal", r.Seal},      {"timeStamp", r.TimeStamp}, {"signTime", signTime},
            {"signAlg", r.SignAlg}};
  }
  static std::string Flipped(const std::string& b64) {
    std::string raw = *common::Base64Decode(b64);
    raw[raw.size() / 2] ^= 0x01;
    return common::Base64Encode(raw);
  }

  std::shared_ptr<seal::manager::SealContextHolder> holder_;
  seal::context::SealItem item_;
  std::string certB64_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

// A SignSeal result goes back unchanged and verifies; a changed signature fails with the
// context's own text, alone and as one item of a batch, where an empty sign time is now and
// a time that is no time fails only its item.
TEST_F(SealVerifyTest, SignSealResultsRoundTrip) {
  const std::string data = "合同正文";
  const auto signed_ = SignSeal(data);
  auto flipped = signed_;
  flipped.Signature = Flipped(signed_.Signature);
  const Status flippedSt = holder_->VerifySignSeal(flipped, crypto::AsBytes(data), nullptr);
  ASSERT_FALSE(flippedSt);

  auto single = [&](const seal::context::SignSealResult& r) {
    Value p = Item(data, r, "");
    p["context"] = "sa";
    return Call("VerifySignSeal", p);
  };
  EXPECT_EQ(single(signed_), Ok());
  EXPECT_EQ(single(flipped), Refused(flippedSt.error()));

  const Status badTime = Fail(R"(parsing time "2024-13-01 00:00:00": month out of range)");
  const Value batch{
      {"context", "sa"},
      {"signSealData",
       {Item(data, signed_, ""), Item(data, signed_, "2024-13-01 00:00:00"),
        Item(data, flipped, ""), Item(data, signed_, Wall(std::time(nullptr), true))}}};
  EXPECT_EQ(Call("VerifySignSealBatch", batch), Results({nullptr, &badTime, &flippedSt, nullptr}));
}

// VerifyCert and VerifySeal read their time on the local clock, a sign time is UTC: under
// UTC+8 each is checked half an hour either side of a start the reading would move by 8 hours
// (S1's notBefore; the seal's start 2020-01-01 00:00:00 UTC).
TEST_F(SealVerifyTest, TimesAreLocalSignTimesUtc) {
  mw::testing::support::ScopedTz tz("CST-8");
  const std::time_t certStart = s1_->Parsed().notBefore;
  const std::time_t sealStart = 1577836800;
  const auto signed_ = SignSeal("data");
  struct Case {
    const char* method;
    std::time_t at;
    const char* error;  // null: verifies
  };
  const Case cases[] = {
      {"VerifyCert", certStart - 1800, "证书还未生效"},
      {"VerifyCert", certStart + 1800, nullptr},
      {"VerifySeal", sealStart - 1800, "印章未生效"},
      {"VerifySeal", sealStart + 1800, nullptr},
      {"VerifySignSeal", certStart - 1800, "证书还未生效"},
      {"VerifySignSeal", certStart + 1800, nullptr},
  };
  for (const auto& c : cases) {
    const std::string method = c.method;
    SCOPED_TRACE(method + " at " + Wall(c.at, true) + " UTC");
    Value p;
    if (method == "VerifySignSeal") {
      p = Item("data", signed_, Wall(c.at, true));
    } else {
      p = {{"cert", certB64_}, {"seal", gm_}, {"time", Wall(c.at, false)}};
    }
    p["context"] = "sa";
    EXPECT_EQ(Call(c.method, p), c.error ? Refusal(c.error) : Ok());
  }
}

// VerifySeal checks the seal it is given, else the one named by serial (which the stand-alone
// context accepts as it is), at the time asked.
TEST_F(SealVerifyTest, VerifySealTakesTheSealBeforeTheSerial) {
  const std::string past = "2000-01-01 00:00:00";
  const std::string notYet = Refusal("印章未生效");
  struct Case {
    Value param;
    std::string reply;
  };
  const Case cases[] = {
      {{{"seal", gm_}, {"cert", certB64_}}, Ok()},
      {{{"seal", gm_}}, Ok()},
      {{{"seal", gm_}, {"time", past}}, notYet},
      {{{"seal", gm_}, {"sealSn", "GM1"}, {"time", past}}, notYet},
      {{{"sealSn", "GM1"}, {"time", past}}, Ok()},
      {{{"seal", k2seal_}, {"cert", certB64_}}, Refusal("印章不被签章人持有")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param.dump());
    Value p = c.param;
    p["context"] = "sa";
    EXPECT_EQ(Call("VerifySeal", p), c.reply);
  }
}

// A hash wins over data, one at a time and in a batch; a batch whose hash or data count is not
// the signatures' verifies nothing, and one whose every item fails (the third) still answers 0.
TEST_F(SealVerifyTest, SealSignaturesByHashOrData) {
  const std::string data = "the document";
  const std::string sig = SealSignature(data);
  const std::string hash =
      common::Base64Encode(Text(crypto::Digest(crypto::Hash::SM3, crypto::AsBytes(data))));
  const std::string otherHash =
      common::Base64Encode(Text(crypto::Digest(crypto::Hash::SM3, crypto::AsBytes("other"))));
  const Status wrongData = holder_->VerifySealSignature(sig, crypto::AsBytes("other"), nullptr);
  const Status wrongHash = holder_->VerifySealSignatureHash(
      sig, crypto::Digest(crypto::Hash::SM3, crypto::AsBytes("other")), nullptr);
  ASSERT_FALSE(wrongData);
  ASSERT_FALSE(wrongHash);

  struct Single {
    const char* hash;
    const char* data;
    std::string reply;
  };
  const Single singles[] = {
      {"", data.c_str(), Ok()},
      {"", "other", Refused(wrongData.error())},
      {hash.c_str(), "other", Ok()},
      {otherHash.c_str(), data.c_str(), Refused(wrongHash.error())},
  };
  for (const auto& c : singles) {
    SCOPED_TRACE(std::string(c.hash) + " / " + c.data);
    EXPECT_EQ(Call("VerifySealSignature",
                   {{"context", "sa"}, {"sealSignature", sig}, {"hash", c.hash}, {"data", c.data}}),
              c.reply);
  }

  auto batch = [&](Value hashes, Value datas, int signatures) {
    Value sigs = Value::array();
    for (int i = 0; i < signatures; ++i) sigs.push_back(sig);
    return Call("VerifySealSignatureBatch", {{"context", "sa"},
                                             {"sealSignature", sigs},
                                             {"hash", std::move(hashes)},
                                             {"data", std::move(datas)}});
  };
  const Status notBase64 = Fail("illegal base64 data at input byte 0");
  EXPECT_EQ(batch({hash, otherHash}, {"other", data}, 2), Results({nullptr, &wrongHash}));
  EXPECT_EQ(batch(Value::array(), {data, "other"}, 2), Results({nullptr, &wrongData}));
  EXPECT_EQ(batch({"!", otherHash}, Value::array(), 2), Results({&notBase64, &wrongHash}));
  EXPECT_EQ(batch({hash, hash}, Value::array(), 3), kParamError);
  EXPECT_EQ(batch(Value::array(), {data, data, data, data}, 3), kParamError);
  EXPECT_EQ(batch({hash, hash, hash}, {data}, 3), Results({nullptr, nullptr, nullptr}));
}

// The refusals of the six methods: the exact reply and the log line it writes, or that it
// writes none.
TEST_F(SealVerifyTest, ErrorReplies) {
  const std::string initFailure = R"({"ret":-535756799,"msg":"签章环境初始化失败"})";
  const std::string notFound = Refusal("印章环境不存在");
  const std::string noCertVerifier = Refusal("证书验证实例不存在");
  const std::string noSealVerifier = Refusal("印章验证实例不存在");
  const std::string signSeal = R"("context":"sa","data":"d","signature":"AA==","cert":"AA==")";
  auto miss = [](const std::string& label) { return "seal [ERROR] " + label + " 印章环境不存在"; };
  const std::string past = "2000-01-01 00:00:00";
  const std::string sig = SealSignature("data");
  const Status wrongData = holder_->VerifySealSignature(sig, crypto::AsBytes("other"), nullptr);
  const auto signedData = SignSeal("data");
  const Status wrongSignSeal =
      holder_->VerifySignSeal(signedData, crypto::AsBytes("other"), nullptr);
  Value signedOther = Item("other", signedData, "");
  signedOther["context"] = "sa";
  ASSERT_FALSE(wrongData);
  ASSERT_FALSE(wrongSignSeal);
  struct Case {
    const char* method;
    std::string param;
    std::string reply;
    std::string log;  // the whole line after the time and place; empty: no error line
  };
  const Case cases[] = {
      // Not a request of the method's shape: logged with the decoder's text.
      {"VerifyCert", R"({"cert":)", kParamError,
       "seal [ERROR] VerifyCert parse error at line 1, column 9: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {"VerifySeal", R"({"seal":"s"} {})", kParamError,
       "seal [ERROR] VerifySeal parse error at line 1, column 14: syntax error while parsing "
       "value - unexpected '{'; expected end of input"},
      {"VerifySealSignature", "", kParamError,
       "seal [ERROR] VerifySealSignature parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"VerifySealSignatureBatch", R"({"context":"sa","sealSignature":"s"})", kParamError,
       "seal [ERROR] verifySealSignatureBatchRequest json: cannot unmarshal string into field "
       "sealSignature of type array"},
      {"VerifySignSeal", R"({"data":1})", kParamError,
       "seal [ERROR] VerifySignSeal json: cannot unmarshal number 1 into field data of type "
       "string"},
      {"VerifySignSealBatch", R"({"signSealData":{}})", kParamError,
       "seal [ERROR] VerifySignSeal json: cannot unmarshal object into field signSealData of "
       "type array"},
      // A member the method needs is missing: not logged.
      {"VerifyCert", R"({"context":"sa"})", kParamError, ""},
      {"VerifySeal", R"({"context":"sa","cert":"c"})", kParamError, ""},
      {"VerifySealSignature", R"({"sealSignature":"s"})", kParamError, ""},
      {"VerifySealSignature", R"({"context":"sa"})", kParamError, ""},
      {"VerifySealSignatureBatch", R"({"context":"sa","sealSignature":[]})", kParamError, ""},
      {"VerifySignSeal", R"({"context":"sa","data":"d","signature":"AA=="})", kParamError, ""},
      {"VerifySignSealBatch", R"({"context":"sa","signSealData":[]})", kParamError, ""},
      // No such context (the name is exact, the key of any case), in either of the two
      // answers; VerifySeal answers it before it misses a seal.
      {"VerifyCert", R"({"context":"nope","cert":"c"})", initFailure, miss("VerifyCert")},
      {"VerifySeal", R"({"context":"nope"})", initFailure, miss("VerifySeal")},
      {"VerifySignSeal", R"({"Context":"nope","data":"d","signature":"AA==","cert":"AA=="})",
       initFailure, miss("VerifySignSeal")},
      {"VerifySignSealBatch", R"({"context":"nope","signSealData":[{}]})", initFailure,
       miss("VerifySignSeal")},
      {"VerifySealSignature", R"({"context":"Sa","sealSignature":"s"})", notFound,
       miss("VerifySealSignature")},
      {"VerifySealSignatureBatch", R"({"context":"nope","sealSignature":["s"]})", notFound,
       miss("VerifySealSignature")},
      // Verifiers the configuration does not name, the certificate's first: not logged.
      {"VerifyCert", R"({"context":"sa","cert":"c","certVerify":"x"})", noCertVerifier, ""},
      {"VerifySeal", R"({"context":"sa","sealVerify":"x","certVerify":"x"})", noCertVerifier, ""},
      {"VerifySeal", R"({"context":"sa","sealVerify":"x"})", noSealVerifier, ""},
      {"VerifySealSignature", R"({"context":"sa","sealSignature":"s","sealVerify":"x"})",
       noSealVerifier, ""},
      {"VerifySealSignatureBatch", R"({"context":"sa","sealSignature":["s"],"certVerify":"x"})",
       noCertVerifier, ""},
      {"VerifySignSeal", "{" + signSeal + R"(,"sealVerify":"x"})", noSealVerifier, ""},
      {"VerifySignSealBatch", R"({"context":"sa","signSealData":[{}],"certVerify":"x"})",
       R"({"ret":0,"result":[{"ok":false,"errorMessage":"证书验证实例不存在"}]})", ""},
      // A time, a hash or data that cannot be read: only VerifySealSignature logs it.
      {"VerifyCert", R"({"context":"sa","cert":"c","time":"2024-03-05"})",
       Refusal(R"(parsing time "2024-03-05" as "yyyy-MM-dd HH:mm:ss": cannot parse "" as " ")"),
       ""},
      {"VerifySignSeal", "{" + signSeal + R"(,"signTime":"2024-03-05 08:09"})",
       Refusal(
           R"(parsing time "2024-03-05 08:09" as "yyyy-MM-dd HH:mm:ss": cannot parse "" as ":")"),
       ""},
      {"VerifySealSignature", R"({"context":"sa","sealSignature":"s","hash":"!"})",
       Refusal("illegal base64 data at input byte 0"),
       "seal [ERROR] VerifySealSignature illegal base64 data at input byte 0"},
      {"VerifySignSeal", "{" + signSeal + R"(,"dataFormat":"base64","data":"!"})",
       Refusal("illegal base64 data at input byte 0"), ""},
      // A refused check: logged by VerifyCert and VerifySeal only.
      {"VerifyCert", Value{{"context", "sa"}, {"cert", certB64_}, {"time", past}}.dump(),
       Refusal("证书还未生效"), "seal [ERROR] VerifyCert 证书还未生效"},
      {"VerifySeal", Value{{"context", "sa"}, {"seal", gm_}, {"time", past}}.dump(),
       Refusal("印章未生效"), "seal [ERROR] VerifySeal 印章未生效"},
      {"VerifySealSignature",
       Value{{"context", "sa"}, {"sealSignature", sig}, {"data", "other"}}.dump(),
       Refused(wrongData.error()), ""},
      {"VerifySignSeal", signedOther.dump(), Refused(wrongSignSeal.error()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param.substr(0, 80));
    ::mw::testing::support::LogCapture log;
    auto reply = page_->Call(c.method, c.param);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, c.reply);
    if (c.log.empty()) {
      EXPECT_FALSE(log.Contains("seal [ERROR]")) << log.Text();
    } else {
      EXPECT_TRUE(log.Contains(c.log + "\n")) << log.Text();
    }
  }
}

}  // namespace
}  // namespace mw::ws::handler::sealapi
