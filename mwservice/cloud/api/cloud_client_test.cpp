// The cloud client against the fake service: the token's life, the wire form of every
// request, the reply rules, redirects, TLS and the debug log.

#include "mwservice/cloud/api/cloud_client.h"

#include <thread>

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/common/form.h"
#include "mwservice/common/sp/server_pool.h"
#include "platform/special_folders.h"
#include "testing/cloud/fake_cloud.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/http_limits.h"
#include "testing/support/log_capture.h"
#include "testing/support/peak_memory.h"

namespace mw::cloud::api {
namespace {

using testing::cloud::Answer;
using testing::cloud::FakeCloud;
using FormMap = std::map<std::string, std::string>;

constexpr const char* kAppId = "app-7";
constexpr const char* kAppKey = "k3y&s=cr+t";

TEST(CloudClient, SixteenConcurrentFirstCallersShareOneExchange) {
  FakeCloud fake(kAppId, kAppKey);
  fake.SetTokenDelay(std::chrono::milliseconds(200));
  ZavroCloudClient client(fake.Url(), kAppId, kAppKey);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      request::CertVerifyRequest req;
      req.Cert = "c";
      response::BasicResponse resp;
      if (client.Execute(req, resp)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 16);
  EXPECT_EQ(fake.Exchanges(), 1);
  EXPECT_FALSE(fake.BadExchange());
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 16u);
  for (const auto& c : calls) EXPECT_EQ(c.authorization, "Bearer tok-1");
}

TEST(CloudClient, TokenLifetimeAndRejection) {
  FakeCloud fake(kAppId, kAppKey);
  ZavroCloudClient client(fake.Url(), kAppId, kAppKey);
  request::CertVerifyRequest req;
  response::BasicResponse resp;
  // A lifetime of 0: each call exchanges anew.
  fake.SetToken("tok-1", 0);
  ASSERT_TRUE(client.Execute(req, resp));
  ASSERT_TRUE(client.Execute(req, resp));
  EXPECT_EQ(fake.Exchanges(), 2);
  // A token the service no longer takes is kept until it expires; the 401 is not retried.
  FakeCloud other(kAppId, kAppKey);
  ZavroCloudClient kept(other.Url(), kAppId, kAppKey);
  ASSERT_TRUE(kept.Execute(req, resp));
  other.SetToken("tok-2", 3600);
  EXPECT_EQ(kept.Execute(req, resp).error().message, "密码云返回HTTP错误：401 Unauthorized");
  EXPECT_EQ(kept.Execute(req, resp).error().message, "密码云返回HTTP错误：401 Unauthorized");
  EXPECT_EQ(other.Exchanges(), 1);
  EXPECT_EQ(other.Calls().size(), 3u);
  // A reply without a token: nothing is sent, and the next call tries again.
  FakeCloud empty(kAppId, kAppKey);
  empty.SetToken("", 3600);
  ZavroCloudClient none(empty.Url(), kAppId, kAppKey);
  EXPECT_EQ(none.Execute(req, resp).error().message, "密码云认证失败");
  EXPECT_EQ(none.Execute(req, resp).error().message, "密码云认证失败");
  EXPECT_EQ(empty.Exchanges(), 2);
  EXPECT_TRUE(empty.Calls().empty());
  // A wrong key: the exchange's HTTP error, and no request.
  ZavroCloudClient wrong(fake.Url(), kAppId, "other");
  EXPECT_EQ(wrong.Execute(req, resp).error().message, "密码云返回HTTP错误：401 Unauthorized");
  EXPECT_EQ(fake.Calls().size(), 2u);
}

// Every request of the catalogue as the service receives it.
TEST(CloudClient, WireFormOfTheCatalogue) {
  FakeCloud fake(kAppId, kAppKey);
  ZavroCloudClient client(fake.Url(), kAppId, kAppKey);

  request::GetSealRequest getSeal;
  request::SealListRequest listEmpty;
  request::SealListRequest list;
  list.Cert = "CERT";
  list.CertSubjectId = "id 1";
  request::SealVerifyRequest sealVerify0;
  sealVerify0.SealBase64 = "S+/=";
  request::SealVerifyRequest sealVerify;
  sealVerify.SealBase64 = "S";
  sealVerify.Time = -5;
  request::AddTmpSealRequest addTmp;
  addTmp.SealName = "名";
  addTmp.SealPicB64 = "P";
  addTmp.SealPicType = "png";
  addTmp.SealWidth = 40;
  addTmp.SealHeight = -1;
  addTmp.Cert = "C";
  addTmp.CertType = 2;
  request::SealGetFullSealRequest full;
  full.SealSn = "sn";
  request::DataSealVerifyRequest dataSeal;
  request::EvidenceSaveRequest save;
  save.Type = "sign";
  save.Data = R"({"a":1})";
  save.Verify = true;
  request::SignVerifyRequest signVerify;
  signVerify.Source = "D";
  request::SignVerifyRequest signVerifyAlg = signVerify;
  signVerifyAlg.Alg = "SM3WithSM2";
  request::CertAndSignVerifyRequest certSign;
  request::CertAndSignVerifyRequest certSignAll;
  certSignAll.Alg = "SHA1WithRSA";
  certSignAll.VerifyType = 3;
  request::CertVerifyRequest certVerify;
  request::CertVerifyRequest certVerifyType;
  certVerifyType.VerifyType = -2;
  request::CertVerifyWithTimeRequest certTime0;
  request::CertVerifyWithTimeRequest certTime;
  certTime.Time = 0;  // the start of 1970 is a time like any other
  request::TimestampSignRequest tsSign;
  request::TimestampSignRequest tsSignAlg;
  tsSignAlg.HashAlg = "SM3";
  tsSignAlg.HasCert = true;
  request::TimestampSignWithHashRequest tsHash;
  tsHash.Hash = "H";
  request::TimestampVerifyRequest tsVerify;
  request::TimestampVerifyRequest tsVerifyAll;
  tsVerifyAll.HashAlg = "SHA1";
  tsVerifyAll.Cert = "C";
  tsVerifyAll.Timestamp = "T";

  char epoch[32];
  {
    std::time_t t = 0;
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(epoch, sizeof epoch, "%Y-%m-%d %H:%M:%S", &tm);
  }
  struct Case {
    const request::Request* req;
    std::string path;
    FormMap form;
  } cases[] = {
      {&getSeal, "/seal/api/seal", {{"sealSn", ""}, {"certSubjectId", ""}, {"ca", ""}}},
      {&listEmpty, "/seal/api/list", {}},
      {&list, "/seal/api/list", {{"cert", "CERT"}, {"certSubjectId", "id 1"}}},
      {&sealVerify0, "/seal/api/verifySeal", {{"sealBase64", "S+/="}}},
      {&sealVerify, "/seal/api/verifySeal", {{"sealBase64", "S"}, {"time", "-5000"}}},
      {&addTmp,
       "/seal/api/addTmpSeal",
       {{"sealName", "名"},
        {"sealStart", "0"},
        {"sealPicB64", "P"},
        {"sealPicType", "png"},
        {"sealWidth", "40"},
        {"sealHeight", "-1"},
        {"cert", "C"},
        {"certType", "2"}}},
      {&full, "/seal/api/getFullSeal", {{"sealSn", "sn"}}},
      {&dataSeal, "/signature/api/verifySignSeal", {{"source", ""}, {"sealSignature", ""}}},
      {&save, "/store/api/save", {{"type", "sign"}, {"data", R"({"a":1})"}, {"verify", "true"}}},
      {&signVerify, "/svs/api/verifySign", {{"source", "D"}, {"cert", ""}, {"signature", ""}}},
      {&signVerifyAlg,
       "/svs/api/verifySign",
       {{"source", "D"}, {"cert", ""}, {"signature", ""}, {"alg", "SM3WithSM2"}}},
      {&certSign, "/svs/api/verifyCertSign", {{"source", ""}, {"cert", ""}, {"signature", ""}}},
      {&certSignAll,
       "/svs/api/verifyCertSign",
       {{"source", ""},
        {"cert", ""},
        {"signature", ""},
        {"alg", "SHA1WithRSA"},
        {"verifyType", "3"}}},
      {&certVerify, "/svs/api/verifyCert", {{"cert", ""}}},
      {&certVerifyType, "/svs/api/verifyCert", {{"cert", ""}, {"verifyType", "-2"}}},
      {&certTime0, "/svs/api/verifyCertTime", {{"cert", ""}}},
      {&certTime, "/svs/api/verifyCertTime", {{"cert", ""}, {"time", epoch}}},
      {&tsSign, "/timestamp/api/sign", {{"data", ""}, {"hasCert", "false"}}},
      {&tsSignAlg, "/timestamp/api/sign", {{"data", ""}, {"hasCert", "true"}, {"hashAlg", "SM3"}}},
      {&tsHash, "/timestamp/api/signHash", {{"hash", "H"}, {"hasCert", "false"}}},
      {&tsVerify, "/timestamp/api/verify", {{"hash", ""}, {"data", ""}, {"timeStamp", ""}}},
      {&tsVerifyAll,
       "/timestamp/api/verify",
       {{"hash", ""}, {"data", ""}, {"timeStamp", "T"}, {"hashAlg", "SHA1"}, {"cert", "C"}}},
  };
  for (const auto& c : cases) {
    response::BasicResponse resp;
    ASSERT_TRUE(client.Execute(*c.req, resp)) << c.path;
    auto call = fake.Calls().back();
    EXPECT_EQ(call.method, "POST") << c.path;
    EXPECT_EQ(call.target, c.path);
    EXPECT_EQ(call.contentType, "application/x-www-form-urlencoded") << c.path;
    EXPECT_EQ(call.form, c.form) << c.path;
  }
  // The read is a GET whose id is one escaped query value.
  request::EvidenceReadRequest read;
  read.EvidId = "a&verify=true&x=1 2";
  response::EvidenceReadResponse resp;
  ASSERT_TRUE(client.Execute(read, resp));
  auto call = fake.Calls().back();
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.path, "/store/api/read");
  EXPECT_EQ(call.rawQuery, "evidId=a%26verify%3Dtrue%26x%3D1+2&verify=false");
  EXPECT_EQ(call.query, (FormMap{{"evidId", "a&verify=true&x=1 2"}, {"verify", "false"}}));
  EXPECT_EQ(fake.Exchanges(), 1);
}

TEST(CloudClient, RepliesAndTheirErrors) {
  FakeCloud fake(kAppId, kAppKey);
  ZavroCloudClient client(fake.Url(), kAppId, kAppKey);
  const std::string path = "/svs/api/verifyCert";
  struct Case {
    Answer answer;
    bool ok;
    std::string error;
  } cases[] = {
      {Answer::Ok("whatever"), true, ""},
      {Answer::Failed(0, 1, "证书已吊销"), false, "证书已吊销"},
      {Answer::Failed(7, 0, "bad code"), false, "bad code"},
      {Answer::Failed(7, 0, ""), false, ""},  // a failure without a message: an empty error text
      {Answer::Http(404), false, "密码云返回HTTP错误：404 Not Found"},
      {Answer::Http(500), false, "密码云返回HTTP错误：500 Internal Server Error"},
      // A 3xx that reaches the client is read like a 200.
      {Answer::Status3xx(300, "moved"), true, ""},
  };
  for (const auto& c : cases) {
    fake.SetAnswer(path, c.answer);
    request::CertVerifyRequest req;
    response::BasicResponse resp;
    auto st = client.Execute(req, resp);
    if (c.ok) {
      EXPECT_TRUE(st) << st.error().message;
      EXPECT_EQ(resp.message, c.answer.message);
    } else {
      ASSERT_FALSE(st) << c.error;
      EXPECT_EQ(st.error().message, c.error);
    }
  }
  // An empty body is no JSON.
  fake.SetAnswer(path, Answer::Empty());
  request::CertVerifyRequest req;
  response::BasicResponse resp;
  auto st = client.Execute(req, resp);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().message.empty());
  // A method the client does not speak.
  struct Put : request::CertVerifyRequest {
    std::string GetRequestMethod() const override { return "PUT"; }
  } put;
  EXPECT_EQ(client.Execute(put, resp).error().message, "不支持的HTTP动作：PUT");
  // The data of the extended replies.
  fake.SetAnswer("/timestamp/api/sign", Answer::Ok("", "MIIB"));
  response::StringResponse s;
  ASSERT_TRUE(client.Execute(request::TimestampSignRequest{}, s));
  EXPECT_EQ(s.data, "MIIB");
  fake.SetAnswer(
      "/seal/api/list",
      Answer::Ok("", json::Value::array({json::Value{{"sealSn", "1"}, {"sealName", "n"}}})));
  response::SealListResponse l;
  ASSERT_TRUE(client.Execute(request::SealListRequest{}, l));
  ASSERT_EQ(l.data.size(), 1u);
  EXPECT_EQ(l.data[0].sealName, "n");
}

// An answer without end fails at the cloud service's bound, without the client holding more;
// the bound is that kind's own setting, for the token's answer and the call's.
TEST(CloudClient, EndlessAnswerIsRefusedAtItsBound) {
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunks" : "declared");
    testing::httpserver::HttpServer endless(
        [&](const testing::httpserver::Request&) { return testing::httpserver::Endless(chunked); });
    ZavroCloudClient client(endless.Url(), kAppId, kAppKey);
    mw::testing::support::PeakMemory peak;
    response::BasicResponse resp;
    auto st = client.Execute(request::CertVerifyRequest{}, resp);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, common::kBodyTooLarge);
    EXPECT_LT(peak.Rise(), int64_t{64} << 20) << "idle " << peak.Idle();
  }
  FakeCloud fake(kAppId, kAppKey);
  ZavroCloudClient client(fake.Url(), kAppId, kAppKey);
  response::BasicResponse resp;
  ASSERT_TRUE(
      client.Execute(request::CertVerifyRequest{}, resp));  // the token is kept from here on
  mw::testing::support::ScopedHttpLimit limit(&common::HttpLimits::cloudAnswer, 10);
  auto st = client.Execute(request::CertVerifyRequest{}, resp);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, common::kBodyTooLarge);
  EXPECT_EQ(fake.Exchanges(), 1);
}

// An answer inside the bound that is brackets alone is refused as it is read, at a small
// cost: each level of nesting would otherwise cost many times its byte.
TEST(CloudClient, DeeplyNestedAnswerIsRefusedCheaply) {
  testing::httpserver::HttpServer nested([&](const testing::httpserver::Request&) {
    testing::httpserver::Response r;
    r.body = std::string(8u << 20, '[');
    return r;
  });
  ZavroCloudClient client(nested.Url(), kAppId, kAppKey);
  mw::testing::support::PeakMemory peak;
  response::BasicResponse resp;
  EXPECT_FALSE(client.Execute(request::CertVerifyRequest{}, resp));
  EXPECT_LT(peak.Rise(), int64_t{64} << 20) << "idle " << peak.Idle();
}

TEST(CloudClient, PathIsAppendedAsGiven) {
  FakeCloud fake(kAppId, kAppKey);
  ZavroCloudClient client(fake.Url() + "/", kAppId, kAppKey);
  response::BasicResponse resp;
  ASSERT_TRUE(client.Execute(request::GetSealRequest{}, resp));
  EXPECT_EQ(fake.Calls().back().target, "//seal/api/seal");
}

TEST(CloudClient, ServerPoolCarriesTokenAndRequest) {
  FakeCloud fake(kAppId, kAppKey);
  common::sp::ServerPoolsConfig config;
  config.pools.push_back({"cloud", {"http://127.0.0.1:1", fake.Url()}, "cloud", {"next", 0}});
  auto manager = common::sp::NewServerPoolManager(config);
  ASSERT_TRUE(manager) << manager.error().message;
  common::sp::SetCurrentManager(*manager);
  ZavroCloudClient client("sp:cloud", kAppId, kAppKey);
  response::BasicResponse resp;
  auto st = client.Execute(request::CertVerifyRequest{}, resp);
  common::sp::SetCurrentManager(nullptr);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(fake.Exchanges(), 1);
  ASSERT_EQ(fake.Calls().size(), 1u);
  EXPECT_EQ(fake.Calls()[0].target, "/svs/api/verifyCert");
}

TEST(CloudClient, BearerDoesNotFollowARedirectToAnotherHost) {
  std::mutex mu;
  std::vector<std::string> seen;
  testing::httpserver::HttpServer elsewhere([&](const testing::httpserver::Request& r) {
    std::lock_guard lk(mu);
    seen.push_back(r.Header("Authorization"));
    testing::httpserver::Response out;
    out.body = R"({"code":0,"status":0})";
    return out;
  });
  FakeCloud fake(kAppId, kAppKey);
  // Another name for the other server: a different host for the HTTP client.
  fake.SetAnswer("/svs/api/verifyCert",
                 Answer::Http(307, "http://localhost:" + std::to_string(elsewhere.Port()) + "/x"));
  ZavroCloudClient client(fake.Url(), kAppId, kAppKey);
  response::BasicResponse resp;
  ASSERT_TRUE(client.Execute(request::CertVerifyRequest{}, resp));
  std::lock_guard lk(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "");
}

TEST(CloudClient, TlsAgainstTheTrustedCa) {
  FakeCloud fake(kAppId, kAppKey, true);
  response::BasicResponse resp;
  {
    ZavroCloudClient client(fake.Url(), kAppId, kAppKey);
    EXPECT_FALSE(client.Execute(request::CertVerifyRequest{}, resp));
    EXPECT_EQ(fake.Exchanges(), 0);
  }
  platform::SetSystemCaBundleForTesting(fake.CaFile());
  ZavroCloudClient client(fake.Url(), kAppId, kAppKey);
  auto st = client.Execute(request::CertVerifyRequest{}, resp);
  platform::SetSystemCaBundleForTesting("");
  EXPECT_TRUE(st) << st.error().message;
  EXPECT_EQ(fake.Calls().size(), 1u);
}

TEST(CloudClient, DebugLogHoldsNoSecret) {
  testing::support::LogCapture log(true);
  FakeCloud fake(kAppId, kAppKey);
  fake.SetToken("tok-very-secret", 3600);
  fake.SetAnswer("/store/api/save", Answer::Ok("saved", "ev-1"));
  ZavroCloudClient client(fake.Url(), kAppId, kAppKey);
  client.SetDebug(true);
  request::EvidenceSaveRequest save;
  save.Type = "t";
  response::StringResponse s;
  ASSERT_TRUE(client.Execute(save, s));
  request::EvidenceReadRequest read;
  read.EvidId = "ev-1";
  response::EvidenceReadResponse r;
  ASSERT_TRUE(client.Execute(read, r));
  fake.SetAnswer("/svs/api/verifyCert", Answer::Http(404));
  response::BasicResponse b;
  EXPECT_FALSE(client.Execute(request::CertVerifyRequest{}, b));
  ZavroCloudClient refused("http://127.0.0.1:1", kAppId, kAppKey);
  refused.SetDebug(true);
  EXPECT_FALSE(refused.Execute(request::CertVerifyRequest{}, b));

  std::string text = log.Text();
  EXPECT_NE(text.find("REQUEST POST " + fake.Url() + "/auth/oauth/token grant_type="),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("REQUEST POST " + fake.Url() + "/store/api/save data=&type=t&verify=false"),
            std::string::npos);
  EXPECT_NE(text.find("RESPONSE POST {"), std::string::npos);
  EXPECT_NE(text.find("\"data\":\"ev-1\""), std::string::npos);
  EXPECT_NE(text.find("REQUEST GET " + fake.Url() + "/store/api/read?evidId=ev-1&verify=false"),
            std::string::npos);
  EXPECT_NE(text.find("RESPONSE GET {"), std::string::npos);
  EXPECT_NE(text.find("REQUEST POST ERROR:"), std::string::npos);
  EXPECT_NE(text.find("ms"), std::string::npos);
  EXPECT_NE(text.find("COST "), std::string::npos);
  for (const std::string& secret :
       {std::string("tok-very-secret"), std::string(kAppKey), common::QueryEscape(kAppKey),
        common::Base64Encode(std::string(kAppId) + ":" + kAppKey), std::string("Bearer"),
        std::string("Basic")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  }
}

}  // namespace
}  // namespace mw::cloud::api
