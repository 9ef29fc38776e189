#include "mwservice/monitor/server/server.h"

#include <gtest/gtest.h>

#include "mwservice/common/http_client.h"
#include "mwservice/common/sp/server_pool.h"
#include "testing/httpserver/http_server.h"
#include "testing/mgmtserver/mgmt_server.h"
#include "testing/support/http_limits.h"
#include "testing/support/peak_memory.h"

namespace mw::monitor::server {
namespace {

using namespace std::chrono_literals;

TEST(MonitorServerTest, FormsDecodeStrictlyOnTheServerAndRepliesDecodeHere) {
  testing::mgmtserver::MgmtServer server;
  // A trailing "/" of the base goes; blanks, "+", "/" and "=" in values survive the trip.
  MonitorServer client(server.Url() + "/");
  auto cb = client.ActionCallback({"a b+c/d=", 4, "安装 成功", 1});
  ASSERT_TRUE(cb) << cb.error();
  EXPECT_EQ(server.Callbacks(),
            (std::vector<testing::mgmtserver::Callback>{{"a b+c/d=", 4, 1, "安装 成功"}}));
  auto has = client.HasAction({"Alice", "2026-01-02 03:04:05", "2027-01-02 03:04:05", "p 1"});
  ASSERT_TRUE(has) << has.error();
  EXPECT_EQ(has->ret, 0);
  ASSERT_TRUE(has->data);
  EXPECT_FALSE(has->data->random.empty());
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].path, "/page/hasAction");
  EXPECT_EQ(server.Requests()[1].form.at("projectCode"), "p 1");
  EXPECT_TRUE(server.Errors().empty());

  // The fake refuses what the real server would not read.
  std::map<std::string, std::string> form;
  EXPECT_EQ(testing::mgmtserver::DecodeForm("b=1&a=2", form), "form keys not in ascending order");
  EXPECT_NE(testing::mgmtserver::DecodeForm("a=x/y", form), "");
  EXPECT_NE(testing::mgmtserver::DecodeForm("a=%2f", form), "");
  EXPECT_EQ(testing::mgmtserver::DecodeForm("a=%2B+%3D", form), "");
  EXPECT_EQ(form.at("a"), "+ =");

  // A bad date, and a getAction without its random, are refused as ret 1.
  auto bad = client.HasAction({"Alice", "2026-1-2 3:4:5", "x", ""});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->ret, 1);
  auto get = client.GetAction({"Bob", "", "", ""});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->ret, 1);
  EXPECT_EQ(server.Errors().size(), 2u);
}

TEST(MonitorServerTest, ReplyErrorsAndTransportErrors) {
  std::string body = R"({"ret":2,"message":"拒绝"})";
  testing::httpserver::HttpServer http([&](const testing::httpserver::Request&) {
    testing::httpserver::Response r;
    r.status = 500;  // the body decides, not the status
    r.body = body;
    return r;
  });
  MonitorServer client(http.Url());
  auto cb = client.ActionCallback({"1", 0, "", 1});
  ASSERT_FALSE(cb);
  EXPECT_EQ(cb.error().message, "拒绝");
  auto has = client.HasAction({});
  ASSERT_TRUE(has) << has.error();
  EXPECT_EQ(has->ret, 2);
  body = "not json";
  EXPECT_FALSE(client.HasAction({}));
  http.Stop();
  EXPECT_FALSE(client.GetAction({}));
}

TEST(MonitorServerTest, PoolAddressesGoThroughThePool) {
  testing::mgmtserver::MgmtServer server;
  common::sp::ServerPoolsConfig cfg;
  cfg.pools.push_back({"mgmt", {"http://127.0.0.1:1", server.Url() + "/"}, "http", {"next", 0}});
  auto manager = common::sp::NewServerPoolManager(cfg);
  ASSERT_TRUE(manager) << manager.error();
  common::sp::SetCurrentManager(*manager);
  MonitorServer client("sp:mgmt");
  auto has = client.HasAction({"Alice", "2026-01-02 03:04:05", "2027-01-02 03:04:05", ""});
  common::sp::SetCurrentManager(nullptr);
  ASSERT_TRUE(has) << has.error();
  EXPECT_EQ(has->ret, 0);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(MonitorServerTest, AServerThatNeverAnswersEndsAtTheIdleLimit) {
  testing::mgmtserver::MgmtServer server;
  server.SetNeverAnswer(true);
  common::SetHttpTimeouts(2s, 1s);
  MonitorServer client(server.Url());
  const auto start = std::chrono::steady_clock::now();
  auto has = client.HasAction({});
  common::SetHttpTimeouts(common::kDefaultConnectTimeout, common::kDefaultIdleTimeout);
  EXPECT_FALSE(has);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  server.Stop();
}

// An answer without end fails at the management server's bound, without the client holding
// more; the bound is that kind's own setting.
TEST(MonitorServerTest, EndlessAnswerIsRefusedAtItsBound) {
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunks" : "declared");
    testing::httpserver::HttpServer endless(
        [&](const testing::httpserver::Request&) { return testing::httpserver::Endless(chunked); });
    mw::testing::support::PeakMemory peak;
    auto has = MonitorServer(endless.Url()).HasAction({});
    ASSERT_FALSE(has);
    EXPECT_EQ(has.error().message, common::kBodyTooLarge);
    EXPECT_LT(peak.Rise(), int64_t{64} << 20) << "idle " << peak.Idle();
  }
  testing::mgmtserver::MgmtServer server;
  MonitorServer client(server.Url());
  const HasActionRequest req{"Alice", "2026-01-02 03:04:05", "2027-01-02 03:04:05", ""};
  EXPECT_TRUE(client.HasAction(req));
  mw::testing::support::ScopedHttpLimit limit(&common::HttpLimits::managementAnswer, 10);
  auto has = client.HasAction(req);
  ASSERT_FALSE(has);
  EXPECT_EQ(has.error().message, common::kBodyTooLarge);
}

}  // namespace
}  // namespace mw::monitor::server
