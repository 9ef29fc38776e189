// The time-stamp methods over a real websocket connection: what reaches a fake time-stamp
// context, the count rules of the batches, the local check without any context on responses
// of `openssl ts -reply`, and the time and certificate read out of a response.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/json.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/timestamp/timestamp.h"
#include "mwservice/ws/context/fake/fake_contexts_test_support.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/context/timestamping/timestamp_context.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/http_limits.h"
#include "testing/support/peak_memory.h"
#include "testing/support/test_env.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::ws::handler::mwapi {
namespace {

using context::fake::FakeTimeStampContext;
using context::manager::ContextManager;
using json::Value;
using mw::ws::handler::mwapi::testing::MwTestService;

std::string B64(std::string_view s) { return common::Base64Encode(s); }
std::string B64(const mw::testing::tsa::Bytes& b) {
  return B64(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
std::string Text(const context::Bytes& b) { return {b.begin(), b.end()}; }

using mw::testing::support::ScopedTz;

class MwTimeStamp : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = svc_.Connect();
    ASSERT_TRUE(page_);
  }
  void TearDown() override { page_.reset(); }
  // Two fakes: "tsa" the default (SM3), "other" (SHA256).
  void UseFakes() {
    tsa_->SetResponse(std::string("UkVTUA=="));
    other_->SetResponse(std::string("T1RIRVI="));
    manager_->SetTimeStamp("tsa", tsa_);
    manager_->SetTimeStamp("other", other_);
    manager_->SetDefaultTimeStamp("tsa");
  }
  std::string Call(std::string_view method, const std::string& param) {
    auto r = page_->Call(method, param);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }
  std::string Call(std::string_view method, const Value& param) {
    return Call(method, param.dump());
  }
  std::string Call(std::string_view method, const char* param) {
    return Call(method, std::string(param));
  }
  static std::string Ok(const std::string& stamp) {
    return R"({"ret":0,"timeStamp":")" + stamp + R"("})";
  }

  std::shared_ptr<ContextManager> manager_ = ContextManager::NewEmptyContextManager();
  std::shared_ptr<FakeTimeStampContext> tsa_ = std::make_shared<FakeTimeStampContext>("tsa", 1);
  std::shared_ptr<FakeTimeStampContext> other_ = std::make_shared<FakeTimeStampContext>("other", 3);
  MwTestService svc_{service::ServiceId::Mw,
                     mw::ws::handler::mwapi::testing::EnvWithContexts(manager_)};
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

TEST_F(MwTimeStamp, SignTimeStampChoosesTheContextFirst) {
  EXPECT_EQ(Call("SignTimeStamp", ""), R"({"ret":-1,"msg":"没有配置默认时间戳环境"})");
  EXPECT_EQ(Call("SignTimeStampBatch", ""), R"({"ret":-1,"msg":"没有配置默认时间戳环境"})");
  UseFakes();
  for (const char* param : {"", "{}", R"({"data":"","hashB64":""})", R"({"data":1})"}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(Call("SignTimeStamp", std::string(param)), kParamError);
  }
  EXPECT_EQ(Call("SignTimeStamp", R"({"data":"x","context":"nope"})"),
            R"({"ret":-1,"msg":"找不到时间戳环境nope"})");
  EXPECT_TRUE(tsa_->Calls().empty());
}

TEST_F(MwTimeStamp, SignTimeStampHandsDataOrDigestToTheContext) {
  UseFakes();
  const std::string digest(32, '\x5a');
  struct Case {
    Value param;
    FakeTimeStampContext* to;
    std::string op;
    std::string bytes;
    int alg;
    bool hasCert;
  };
  const Case cases[] = {
      {{{"data", "原文"}}, tsa_.get(), "SignTimeStamp", "原文", 1, false},
      // Data wins over a digest.
      {{{"data", "YWJj"}, {"dataFormat", "base64"}, {"hashB64", B64(digest)}, {"hasCert", true}},
       tsa_.get(),
       "SignTimeStamp",
       "abc",
       1,
       true},
      {{{"hashB64", B64(digest)}, {"HASHALG", "sha256"}},
       tsa_.get(),
       "SignTimeStampHash",
       digest,
       3,
       false},
      {{{"hashB64", B64(digest)}, {"hashAlg", "Md5"}},
       tsa_.get(),
       "SignTimeStampHash",
       digest,
       4,
       false},
      {{{"data", "x"}, {"hashAlg", "sha1"}, {"context", "other"}},
       other_.get(),
       "SignTimeStamp",
       "x",
       2,
       false},
      // Without a digest name, the chosen context's own.
      {{{"hashB64", B64(digest)}, {"context", "other"}, {"hasCert", true}},
       other_.get(),
       "SignTimeStampHash",
       digest,
       3,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param.dump());
    const std::string expected = c.to == tsa_.get() ? "UkVTUA==" : "T1RIRVI=";
    EXPECT_EQ(Call("SignTimeStamp", c.param), Ok(expected));
    auto calls = c.to->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, c.op);
    EXPECT_EQ(Text(calls.back().data), c.bytes);
    EXPECT_EQ(calls.back().alg, c.alg);
    EXPECT_EQ(calls.back().hasCert, c.hasCert);
  }
  EXPECT_EQ(tsa_->Calls().size() + other_->Calls().size(), std::size(cases));

  EXPECT_EQ(Call("SignTimeStamp", R"({"data":"x","hashAlg":"sha512"})"),
            R"({"ret":-1,"msg":"不支持的摘要算法：SHA512"})");
  auto r = Value::parse(Call("SignTimeStamp", R"({"hashB64":"%%%"})"));
  EXPECT_EQ(r["ret"], -1);
  EXPECT_NE(r["msg"], "");
  tsa_->SetResponse(Fail(Error::Program(0xE00B1040, "时间戳服务器错误")));
  EXPECT_EQ(Call("SignTimeStamp", R"({"data":"x"})"),
            R"({"ret":-536145856,"msg":"时间戳服务器错误"})");
  EXPECT_EQ(tsa_->Calls().size() + other_->Calls().size(), std::size(cases) + 1);
}

TEST_F(MwTimeStamp, SignTimeStampBatchInOrderAndStopsAtTheFirstFailure) {
  UseFakes();
  EXPECT_EQ(Call("SignTimeStampBatch", R"({"data":["a","b"],"hashB64":["AAAA"]})"),
            R"({"ret":0,"timeStamp":["UkVTUA==","UkVTUA=="]})");
  EXPECT_EQ(Call("SignTimeStampBatch", R"({"data":[],"hashB64":["AAAA"],"context":"other"})"),
            R"({"ret":0,"timeStamp":["T1RIRVI="]})");
  auto calls = tsa_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Text(calls[0].data), "a");
  EXPECT_EQ(Text(calls[1].data), "b");
  ASSERT_EQ(other_->Calls().size(), 1u);
  EXPECT_EQ(other_->Calls()[0].op, "SignTimeStampHash");
  EXPECT_EQ(Text(other_->Calls()[0].data), std::string(3, '\0'));

  for (const char* param : {"{}", R"({"data":[],"hashB64":[]})", R"({"data":"a"})"}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(Call("SignTimeStampBatch", std::string(param)), kParamError);
  }
  // The second digest does not decode: the first was obtained, nothing partial goes out.
  auto r = Value::parse(Call("SignTimeStampBatch", R"({"hashB64":["AAAA","%%%","AAAA"]})"));
  EXPECT_EQ(r["ret"], -1);
  EXPECT_FALSE(r.contains("timeStamp")) << r.dump();
  EXPECT_EQ(tsa_->Calls().size(), 3u);
}

TEST_F(MwTimeStamp, VerifyTimeStampThroughTheChosenContext) {
  UseFakes();
  EXPECT_EQ(Call("VerifyTimeStamp", R"({"data":"原文","timeStamp":"TS","cert":"CERT"})"),
            R"({"ret":0})");
  EXPECT_EQ(Call("VerifyTimeStamp",
                 R"({"hashB64":"AAAA","timeStamp":"TS2","hashAlg":"sha1","context":"other"})"),
            R"({"ret":0})");
  auto a = tsa_->Calls().at(0), b = other_->Calls().at(0);
  EXPECT_EQ(a.op, "VerifySignTimeStamp");
  EXPECT_EQ(Text(a.data), "原文");
  EXPECT_EQ(a.signature, "TS");
  EXPECT_EQ(a.cert, "CERT");
  EXPECT_EQ(a.alg, 1);
  EXPECT_EQ(b.op, "VerifySignTimeStampHash");
  EXPECT_EQ(Text(b.data), std::string(3, '\0'));
  EXPECT_EQ(b.signature, "TS2");
  EXPECT_EQ(b.cert, "");
  EXPECT_EQ(b.alg, 2);

  EXPECT_EQ(Call("VerifyTimeStamp", R"({"timeStamp":"TS"})"), kParamError);
  EXPECT_EQ(Call("VerifyTimeStamp", R"({"data":"x","context":"nope"})"),
            R"({"ret":-1,"msg":"找不到时间戳环境nope"})");
  tsa_->SetVerifyResult(Fail("时间戳签名验证失败"));
  EXPECT_EQ(Call("VerifyTimeStamp", R"({"data":"x","timeStamp":"TS"})"),
            R"({"ret":-1,"msg":"时间戳签名验证失败"})");
}

TEST_F(MwTimeStamp, VerifyTimeStampBatchCountsAndPerElementFailures) {
  UseFakes();
  struct Case {
    std::string param;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"data":["a","b"],"timeStamp":["1","2"],"cert":["c"]})", kParamError},
      {R"({"data":["a","b"],"timeStamp":["1"]})", kParamError},
      {R"({"hashB64":["AAAA"],"timeStamp":["1","2"]})", kParamError},
      {R"({"data":[],"hashB64":[],"timeStamp":[]})", kParamError},
      {"", kParamError},
      {R"({"data":["a","b"],"timeStamp":["1","2"]})",
       R"({"ret":0,"result":[{"ok":true,"errorMessage":""},{"ok":true,"errorMessage":""}]})"},
      {R"({"hashB64":["AAAA"],"timeStamp":["3"],"cert":["c3"]})",
       R"({"ret":0,"result":[{"ok":true,"errorMessage":""}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    EXPECT_EQ(Call("VerifyTimeStampBatch", c.param), c.reply);
  }
  auto calls = tsa_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].signature, "2");
  EXPECT_EQ(calls[1].cert, "");
  EXPECT_EQ(calls[2].op, "VerifySignTimeStampHash");
  EXPECT_EQ(calls[2].cert, "c3");

  // A second element that does not decode fails alone; the loop goes on.
  auto r = Value::parse(Call("VerifyTimeStampBatch",
                             R"({"data":["YQ==","%%%","Yg=="],"dataFormat":"base64",)"
                             R"("timeStamp":["1","2","3"],"cert":["x","y","z"]})"));
  ASSERT_EQ(r["result"].size(), 3u) << r.dump();
  EXPECT_EQ(r["result"][0], (Value{{"ok", true}, {"errorMessage", ""}}));
  EXPECT_EQ(r["result"][1]["ok"], false);
  EXPECT_NE(r["result"][1]["errorMessage"], "");
  EXPECT_EQ(r["result"][2]["ok"], true);
  calls = tsa_->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4].cert, "z");
  EXPECT_EQ(Text(calls[4].data), "b");

  tsa_->SetVerifyResult(Fail("原文摘要不一致"));
  EXPECT_EQ(Call("VerifyTimeStampBatch", R"({"data":["a"],"timeStamp":["1"]})"),
            R"({"ret":0,"result":[{"ok":false,"errorMessage":"原文摘要不一致"}]})");
}

// Responses of `openssl ts -reply`, obtained through a named time-stamp context of the
// manager; without a default context they are still checked locally.
TEST_F(MwTimeStamp, WithoutAnyContextResponsesAreCheckedLocally) {
  mw::testing::tsa::FakeTsa authority(mw::testing::tsa::Mode::OpenSsl);
  manager_->SetTimeStamp("real", std::make_shared<context::timestamping::TsTimeStampContext>(
                                     "real", config::TsConfig{authority.Url(), "SM3"}));
  const std::string data = "stamped by openssl";
  auto r = Value::parse(
      Call("SignTimeStamp", Value{{"data", data}, {"hasCert", true}, {"context", "real"}}));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  const std::string stamp = r["timeStamp"];

  manager_->SetDefaultTimeStamp("");
  EXPECT_EQ(Call("VerifyTimeStamp", Value{{"data", data}, {"timeStamp", stamp}}), R"({"ret":0})");
  r = Value::parse(Call("VerifyTimeStamp", Value{{"data", "other data"}, {"timeStamp", stamp}}));
  EXPECT_EQ(r["ret"], -1) << r.dump();
  r = Value::parse(Call("VerifyTimeStampBatch",
                        Value{{"data", {data, "other data"}}, {"timeStamp", {stamp, stamp}}}));
  ASSERT_EQ(r["result"].size(), 2u) << r.dump();
  EXPECT_EQ(r["result"][0]["ok"], true);
  EXPECT_EQ(r["result"][1]["ok"], false);
  // The stand-in checks; it never obtains.
  EXPECT_EQ(Call("SignTimeStamp", Value{{"data", data}}),
            R"({"ret":-1,"msg":"没有配置默认时间戳环境"})");
  EXPECT_EQ(authority.RequestCount(), 1);
}

// An authority whose answer does not end: the call fails at the bound of a time-stamp answer,
// without the service holding more than that, and the next call is served.
TEST_F(MwTimeStamp, EndlessAnswerOfTheAuthorityIsRefused) {
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunks" : "declared");
    mw::testing::httpserver::HttpServer endless([&](const mw::testing::httpserver::Request&) {
      return mw::testing::httpserver::Endless(chunked);
    });
    manager_->SetTimeStamp("endless", std::make_shared<context::timestamping::TsTimeStampContext>(
                                          "endless", config::TsConfig{endless.Url(), "SM3"}));
    mw::testing::support::PeakMemory peak;
    EXPECT_EQ(Call("SignTimeStamp", Value{{"data", "x"}, {"context", "endless"}}),
              R"({"ret":-1,"msg":"响应数据过大"})");
    EXPECT_LT(peak.Rise(), int64_t{64} << 20) << "idle " << peak.Idle();
    EXPECT_EQ(endless.RequestCount(), 1);
  }
  mw::testing::tsa::FakeTsa authority(mw::testing::tsa::Mode::Rsa);
  manager_->SetTimeStamp("real", std::make_shared<context::timestamping::TsTimeStampContext>(
                                     "real", config::TsConfig{authority.Url(), "SM3"}));
  auto r = Value::parse(Call("SignTimeStamp", Value{{"data", "x"}, {"context", "real"}}));
  EXPECT_EQ(r["ret"], 0) << r.dump();

  // The bound is the time-stamp answers' own setting: an answer of its size passes whole,
  // one byte more does not.
  mw::testing::support::ScopedHttpLimit limit(&common::HttpLimits::timeStampAnswer, 1000);
  for (size_t size : {size_t{1000}, size_t{1001}}) {
    mw::testing::httpserver::HttpServer sized([&](const mw::testing::httpserver::Request&) {
      return mw::testing::httpserver::Response{200, {}, std::string(size, 'a')};
    });
    manager_->SetTimeStamp("sized", std::make_shared<context::timestamping::TsTimeStampContext>(
                                        "sized", config::TsConfig{sized.Url(), "SM3"}));
    // One of the bound's size is read whole, and then refused as no response.
    const std::string reply = Call("SignTimeStamp", Value{{"data", "x"}, {"context", "sized"}});
    EXPECT_EQ(reply == R"({"ret":-1,"msg":"响应数据过大"})", size == 1001) << reply;
    EXPECT_EQ(Value::parse(reply)["ret"], -1) << reply;
  }
}

// An authority's refusal is the call's failure, not a time-stamp.
TEST_F(MwTimeStamp, RefusalOfTheAuthorityIsAFailure) {
  mw::testing::tsa::FakeTsa rejecting(mw::testing::tsa::Mode::Rejection);
  manager_->SetTimeStamp("rejecting", std::make_shared<context::timestamping::TsTimeStampContext>(
                                          "rejecting", config::TsConfig{rejecting.Url(), "SM3"}));
  EXPECT_EQ(Call("SignTimeStamp", Value{{"data", "x"}, {"context", "rejecting"}}),
            R"({"ret":-1,"msg":"时间戳回应状态失败"})");
  EXPECT_EQ(rejecting.RequestCount(), 1);
  // openssl ts -reply refuses a digest shorter than its algorithm's.
  mw::testing::tsa::FakeTsa openssl(mw::testing::tsa::Mode::OpenSsl);
  manager_->SetTimeStamp("openssl", std::make_shared<context::timestamping::TsTimeStampContext>(
                                        "openssl", config::TsConfig{openssl.Url(), "SHA256"}));
  EXPECT_EQ(Call("SignTimeStamp", Value{{"hashB64", B64(std::string(20, 'h'))},
                                        {"hashAlg", "sha256"},
                                        {"context", "openssl"}}),
            R"({"ret":-1,"msg":"时间戳回应状态失败"})");
  EXPECT_EQ(openssl.RequestCount(), 1);
}

// A response of our own authority over SM3 of the data, at the given time and status.
std::string MadeResponse(std::chrono::system_clock::time_point genTime, int status) {
  auto req =
      timestamp::CreateTimeStampReqWithSource(crypto::AsBytes("info"), common::kDigestSM3, true);
  EXPECT_TRUE(req) << req.error().message;
  mw::testing::tsa::TokenOptions o;
  o.genTime = genTime;
  o.status = status;
  auto resp = mw::testing::tsa::MakeResponse(mw::testing::tsa::Bytes(req->begin(), req->end()), o);
  EXPECT_TRUE(resp) << resp.error();
  return resp ? B64(*resp) : "";
}

TEST(MwTimeStampInfo, GenerationTimeInTheLocalZone) {
  // 2024-02-29 20:00:00 UTC.
  const auto genTime = std::chrono::system_clock::from_time_t(1709236800);
  const std::string stamp = MadeResponse(genTime, 0);
  const std::string tsaCert = B64(mw::testing::tsa::RsaAuthority().cert.der);
  const std::pair<const char*, const char*> zones[] = {{"CST-8", "2024-03-01 04:00:00"},
                                                       {"EST5", "2024-02-29 15:00:00"},
                                                       {"UTC0", "2024-02-29 20:00:00"}};
  for (const auto& [tz, expected] : zones) {
    SCOPED_TRACE(tz);
    ScopedTz zone(tz);
    MwTestService svc;
    auto page = svc.Connect();
    ASSERT_TRUE(page);
    EXPECT_EQ(*page->Call("GetTimeStampInfo", Value{{"timeStamp", stamp}}.dump()),
              R"({"ret":0,"timeStampInfo":{"time":")" + std::string(expected) + R"(","cert":")" +
                  tsaCert + R"("}})");
  }
}

TEST_F(MwTimeStamp, GetTimeStampInfoOfOpensslResponses) {
  mw::testing::tsa::FakeTsa authority(mw::testing::tsa::Mode::OpenSsl);
  manager_->SetTimeStamp("real", std::make_shared<context::timestamping::TsTimeStampContext>(
                                     "real", config::TsConfig{authority.Url(), "SHA256"}));
  auto stampOf = [&](bool hasCert) {
    auto r = Value::parse(
        Call("SignTimeStamp", Value{{"data", "d"}, {"hasCert", hasCert}, {"context", "real"}}));
    EXPECT_EQ(r["ret"], 0) << r.dump();
    return r.value("timeStamp", "");
  };
  const std::string with = stampOf(true), without = stampOf(false);
  const std::time_t now = std::time(nullptr);

  auto r = Value::parse(Call("GetTimeStampInfo", Value{{"timeStamp", with}}));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  EXPECT_EQ(r["timeStampInfo"]["cert"], B64(mw::testing::tsa::RsaAuthority().cert.der));
  // The time reads back as now in this process's zone.
  std::tm tm{};
  const std::string time = r["timeStampInfo"]["time"];
  ASSERT_EQ(std::sscanf(time.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
            6)
      << time;
  EXPECT_EQ(time.size(), 19u);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  EXPECT_LT(std::abs(std::difftime(std::mktime(&tm), now)), 120.0) << time;

  r = Value::parse(Call("GetTimeStampInfo", Value{{"timeStamp", without}}));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  EXPECT_EQ(r["timeStampInfo"]["cert"], "");

  EXPECT_EQ(Call("GetTimeStampInfo",
                 Value{{"timeStamp", MadeResponse(std::chrono::system_clock::now(), 2)}}),
            R"({"ret":-1,"msg":"时间戳回应状态失败"})");
  for (const char* param : {"", "{}", R"({"timeStamp":""})", R"({"timeStamp":5})"}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(Call("GetTimeStampInfo", std::string(param)), kParamError);
  }
  r = Value::parse(Call("GetTimeStampInfo", R"({"timeStamp":"%%%"})"));
  EXPECT_EQ(r["ret"], -1);
  r = Value::parse(
      Call("GetTimeStampInfo", Value{{"timeStamp", B64(std::string("\x30\x03\x02\x01\x00", 5))}}));
  EXPECT_EQ(r["ret"], -1) << r.dump();
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
