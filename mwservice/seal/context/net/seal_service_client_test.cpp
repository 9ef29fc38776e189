#include "mwservice/seal/context/net/seal_service_client.h"

#include <gtest/gtest.h>

#include "mwservice/common/http_client.h"
#include "testing/httpserver/http_server.h"
#include "testing/sealserver/fake_seal_server.h"
#include "testing/support/http_limits.h"
#include "testing/support/peak_memory.h"

namespace mw::seal::context::net {
namespace {

using testing::sealserver::FakeSealServer;
using testing::sealserver::Fault;

TEST(SealServiceClient, UrlsKeepOneSlashAndEscapeValues) {
  EXPECT_EQ(getUrl("http://h:1/", "/interface/getTime.do", {}), "http://h:1/interface/getTime.do");
  EXPECT_EQ(getUrl("http://h:1//", "/p", {}), "http://h:1//p");
  EXPECT_EQ(getUrl("http://h", "/p", {{"a", "x y+/="}, {"b", "-_.~é"}}),
            "http://h/p?a=x+y%2B%2F%3D&b=-_.~%C3%A9");
}

TEST(SealServiceClient, EveryPathWithItsQueryOrForm) {
  FakeSealServer server;
  server.AddSeal("QUJD+/==", "S 1", "合同章", "c2VhbA==");
  server.SetServerTime(1700000123);
  server.SetSealStatus("S 1", 2);
  SealServiceClient c(server.Url() + "/");

  auto none = c.GetSealList("", "");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  auto list = c.GetSealList("", "QUJD+/==");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].sealSN, "S 1");
  EXPECT_EQ((*list)[0].sealName, "合同章");
  ASSERT_TRUE(c.GetSealList("id-1", "QUJD+/=="));
  EXPECT_EQ(c.GetSeal("S 1").value(), "c2VhbA==");
  EXPECT_EQ(c.GetTime().value(), common::provider::Time(std::chrono::seconds(1700000123)));
  const common::provider::Time before1970(std::chrono::seconds(-86400));
  EXPECT_EQ(c.GetSealStatus("S 1", before1970).value(), 2);
  ASSERT_TRUE(c.GetAllConfig());
  ASSERT_TRUE(c.VerifySeal("c2VhbA==", common::provider::Time(std::chrono::seconds(5)), "GB"));
  ASSERT_TRUE(c.VerifyCert("Y2VydA==", common::provider::Time(std::chrono::milliseconds(7999))));

  std::vector<std::string> targets;
  for (const auto& r : server.Requests()) targets.push_back(r.method + " " + r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /interface/getSealList.do",
                         "GET /interface/getSealList.do?certB64=QUJD%2B%2F%3D%3D",
                         "GET /interface/getSealList.do?certId=id-1&certB64=QUJD%2B%2F%3D%3D",
                         "GET /interface/getSeal.do?sn=S+1",
                         "GET /interface/getTime.do",
                         "GET /interface/getSealStatus.do?sn=S+1&time=-86400",
                         "GET /interface/getConfig.do",
                         "POST /interface/verifySeal.do",
                         "POST /interface/verifyCert.do",
                     }));
  const auto reqs = server.Requests();
  EXPECT_EQ(reqs[7].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[7].body, "seal=c2VhbA%3D%3D&time=5&type=2");
  EXPECT_EQ(reqs[8].body, "cert=Y2VydA%3D%3D&time=7");
}

TEST(SealServiceClient, ReplyChecks) {
  FakeSealServer server;
  SealServiceClient c(server.Url());
  const std::string p = "连接签章服务器错误：";
  struct Case {
    Fault fault;
    std::string error;
  };
  for (const Case& k :
       {Case{Fault::NotFound, p + "HTTP404"}, Case{Fault::NoResultCode, p + "Result-Code为空"},
        Case{Fault::LetterCode, p + "Result-Code为abc"},
        Case{Fault::CodeWithMessage, p + "服务器忙"},
        Case{Fault::CodeNotJson, p + "Result-Code为5"}}) {
    server.SetFault(k.fault);
    auto t = c.GetTime();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().What(), k.error);
  }
  server.SetFault(Fault::EmptyBody);
  EXPECT_FALSE(c.GetTime());  // nothing to decode
  EXPECT_FALSE(c.GetAllConfig());
}

// An answer without end fails at the seal server's bound, without the client holding more;
// the bound is that kind's own setting.
TEST(SealServiceClient, EndlessAnswerIsRefusedAtItsBound) {
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunks" : "declared");
    testing::httpserver::HttpServer endless([&](const testing::httpserver::Request&) {
      auto r = testing::httpserver::Endless(chunked);
      r.headers = {{"Result-Code", "0"}};
      return r;
    });
    mw::testing::support::PeakMemory peak;
    auto seal = SealServiceClient(endless.Url()).GetSeal("S 1");
    ASSERT_FALSE(seal);
    EXPECT_EQ(seal.error().message, common::kBodyTooLarge);
    EXPECT_LT(peak.Rise(), int64_t{64} << 20) << "idle " << peak.Idle();
  }
  FakeSealServer server;
  server.AddSeal("QUJD", "S 1", "合同章", std::string(100, 'A'));
  SealServiceClient c(server.Url());
  EXPECT_TRUE(c.GetSeal("S 1"));
  mw::testing::support::ScopedHttpLimit limit(&common::HttpLimits::sealServerAnswer, 10);
  auto seal = c.GetSeal("S 1");
  ASSERT_FALSE(seal);
  EXPECT_EQ(seal.error().message, common::kBodyTooLarge);
}

TEST(SealServiceClient, Verdicts) {
  FakeSealServer server;
  SealServiceClient c(server.Url());
  EXPECT_EQ(c.VerifySeal("x", {}, "P7").error().What(), "不支持的印章格式");
  EXPECT_EQ(server.Requests().size(), 0u);
  server.SetVerdict(3, "");
  auto refused = c.VerifyCert("x", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "");
  server.SetVerdict(1, "印章已过期");
  EXPECT_EQ(c.VerifySeal("x", {}, "TX").error().What(), "印章已过期");
  EXPECT_EQ(FakeSealServer::Form(server.Requests().back().body).at("type"), "0");
}

}  // namespace
}  // namespace mw::seal::context::net
