#include "mwservice/common/sp/server_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "testing/httpserver/http_server.h"
#include "testing/support/log_capture.h"

namespace mw::common::sp {
namespace {

using namespace std::chrono_literals;
using testing::httpserver::HttpServer;
using testing::support::LogCapture;

ServerPoolConfig Pool(std::string name, std::string type, std::string policy,
                      std::vector<std::string> servers, int64_t interval = 0) {
  ServerPoolConfig c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.policy.type = std::move(policy);
  c.policy.heartBeatInterval = interval;
  c.servers = std::move(servers);
  return c;
}

// A request that fails on the given servers and records every attempt.
struct Attempts {
  std::mutex mu;
  std::vector<std::string> tried;
  std::set<std::string> failing;
  ServerRequest Request() {
    return [this](const std::string& s) -> Status {
      std::lock_guard lk(mu);
      tried.push_back(s);
      if (failing.count(s)) return Fail("down: " + s);
      return {};
    };
  }
};

class ServerPools : public ::testing::Test {
 protected:
  void TearDown() override { SetCurrentManager(nullptr); }
  std::string Write(const std::string& text) {
    return files_.emplace_back(testing::httpserver::WriteTempFile(text, ".json"));
  }
  ~ServerPools() override {
    for (auto& f : files_) std::filesystem::remove(f);
  }
  std::vector<std::string> files_;
};

TEST_F(ServerPools, LoadingAndItsErrors) {
  LogCapture log;
  auto missing = LoadServerPoolsConfigFromFile("/no/such/serverPoolsConfig.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(log.Contains("LoadServerPoolsConfig open /no/such/serverPoolsConfig.json"))
      << log.Text();
  EXPECT_FALSE(LoadServerPoolsConfigFromFile(Write("not json")));
  EXPECT_FALSE(LoadServerPoolsConfigFromFile(Write(R"({"pools":[{"servers":"x"}]})")));

  // Keys in any case; what follows the first value is not read.
  auto ok = LoadServerPoolsConfigFromFile(Write(
      R"({"POOLS":[{"name":"ts","Servers":["http://a","http://b"],"type":"timestamp",
          "policy":{"type":"next","heartbeatinterval":5}}]} trailing)"));
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->pools.size(), 1u);
  EXPECT_EQ(ok->pools[0].servers, (std::vector<std::string>{"http://a", "http://b"}));
  EXPECT_EQ(ok->pools[0].policy.heartBeatInterval, 5);

  for (const char* empty : {"{}", R"({"pools":[]})"}) {
    ASSERT_TRUE(InitServerPoolsByConfig(Write(empty))) << empty;
    ASSERT_TRUE(CurrentManager());
    EXPECT_TRUE(CurrentManager()->ServerPools.empty());
  }
}

TEST_F(ServerPools, PolicyTypesAreExact) {
  for (const char* policy : {"Alive", "NEXT", "", "random"}) {
    auto got = NewServerPool(Pool("p", "seal", policy, {"a"}));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, std::string("不支持的ServerPool类型") + policy);
  }
  SetCurrentManager(nullptr);
  auto bad = InitServerPoolsByConfig(Write(
      R"({"pools":[{"name":"a","policy":{"type":"next"}},{"name":"b","policy":{"type":"Alive"}}]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "不支持的ServerPool类型Alive");
  EXPECT_FALSE(CurrentManager());  // no manager is made
}

TEST_F(ServerPools, RunAddressForms) {
  Attempts a;
  EXPECT_TRUE(sp::Run("http://plain/x", a.Request()));
  EXPECT_TRUE(sp::Run("SP:pool", a.Request()));  // not a pool address
  a.failing = {"https://down"};
  EXPECT_EQ(sp::Run("https://down", a.Request()).error().message, "down: https://down");
  EXPECT_EQ(a.tried, (std::vector<std::string>{"http://plain/x", "SP:pool", "https://down"}));

  EXPECT_EQ(sp::Run("sp:pool", a.Request()).error().message, "ServerPools初始化失败");
  LogCapture log;
  ASSERT_TRUE(InitServerPoolsByConfig(Write(R"({"pools":[
      {"name":"pool","type":"seal","servers":["s1"],"policy":{"type":"next"}},
      {"name":"","type":"cloud","servers":["e1"],"policy":{"type":"next"}},
      {"name":"pool","type":"seal","servers":["s2"],"policy":{"type":"next"}},
      {"name":"ts","type":"timestamp","servers":[],"policy":{"type":"alive"}}]})")));
  EXPECT_TRUE(log.Contains(
      "common init server pool ok:  [(cloud:next) pool(seal:next) ts(timestamp:alive)]"))
      << log.Text();

  a.tried.clear();
  EXPECT_EQ(sp::Run("sp:pool:8080", a.Request()).error().message, "serverUrl格式错误:sp:pool:8080");
  EXPECT_EQ(sp::Run("sp:other", a.Request()).error().message, "ServerPool不存在");
  EXPECT_TRUE(sp::Run("sp:pool", a.Request()));  // the later pool of that name
  EXPECT_TRUE(sp::Run("sp:", a.Request()));      // the pool with the empty name
  EXPECT_EQ(a.tried, (std::vector<std::string>{"s2", "e1"}));
  EXPECT_EQ(sp::Run("sp:ts", a.Request()).error().message, "请求timestamp服务失败");
}

TEST_F(ServerPools, AliveDropsFailingServersAtOnce) {
  // Pools of other types than "timestamp" have no health check.
  ServerPoolAlive pool(Pool("p", "seal", "alive", {"a", "b", "c"}, 1));
  EXPECT_EQ(pool.ToString(), "p(seal:alive)");
  for (int round = 0; round < 20; ++round) {
    Attempts at;
    at.failing = {"a", "b"};
    for (const auto& s : pool.ServersFail()) pool.markOK(s);
    ASSERT_TRUE(pool.DoRequest(at.Request()));
    std::set<std::string> distinct(at.tried.begin(), at.tried.end());
    EXPECT_EQ(distinct.size(), at.tried.size()) << "a server tried twice in one call";
    EXPECT_EQ(at.tried.back(), "c");
    // The next call chooses only among the servers still working.
    Attempts next;
    ASSERT_TRUE(pool.DoRequest(next.Request()));
    std::vector<std::string> failed = pool.ServersFail();
    for (const auto& s : next.tried) {
      EXPECT_EQ(std::find(failed.begin(), failed.end(), s), failed.end()) << s;
    }
  }
  Attempts all;
  all.failing = {"a", "b", "c"};
  EXPECT_EQ(pool.DoRequest(all.Request()).error().message, "请求seal服务失败");
  EXPECT_TRUE(pool.ServersOK().empty());
  EXPECT_EQ(pool.ServersFail().size(), 3u);
  // A failed server stays failed without a health check.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(pool.ServersOK().empty());
}

TEST_F(ServerPools, MarksMoveOnlyListedServers) {
  ServerPoolAlive pool(Pool("p", "seal", "alive", {"a", "b", "a", "c"}));
  pool.markFail("a");
  pool.markFail("x");
  EXPECT_EQ(pool.ServersOK(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(pool.ServersFail(), (std::vector<std::string>{"a"}));
  pool.markOK("a");
  pool.markOK("a");
  EXPECT_EQ(pool.ServersOK(), (std::vector<std::string>{"b", "a", "c", "a"}));
  EXPECT_TRUE(pool.ServersFail().empty());
}

TEST_F(ServerPools, NextTriesEachServerOncePerCall) {
  ServerPoolNext empty(Pool("e", "cloud", "next", {}));
  Attempts none;
  EXPECT_EQ(empty.DoRequest(none.Request()).error().message, "请求cloud服务失败");
  EXPECT_TRUE(none.tried.empty());

  ServerPoolNext pool(Pool("n", "cloud", "next", {"a", "b", "c"}));
  std::set<std::string> firsts;
  for (int i = 0; i < 50; ++i) {
    Attempts at;
    at.failing = {"a", "b", "c"};
    EXPECT_EQ(pool.DoRequest(at.Request()).error().message, "请求cloud服务失败");
    std::vector<std::string> sorted = at.tried;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b", "c"}));
    firsts.insert(at.tried.front());
  }
  EXPECT_GT(firsts.size(), 1u) << "the order should be random";
  // No state is kept: a server that failed before is tried again.
  Attempts ok;
  ok.failing = {"a", "b"};
  EXPECT_TRUE(pool.DoRequest(ok.Request()));
  EXPECT_EQ(ok.tried.back(), "c");
}

TEST_F(ServerPools, TimestampServerComesBackAfterItsCheck) {
  std::atomic<bool> up{false};
  HttpServer server([&](const testing::httpserver::Request&) {
    testing::httpserver::Response r;
    r.status = 500;  // any status means alive
    r.dropConnection = !up;
    return r;
  });
  ServerPoolAlive pool(Pool("ts", "timestamp", "alive", {server.Url(), "http://127.0.0.1:1"}, 1));
  auto waitPasses = [&](int n) {
    for (int i = 0; i < 500 && pool.Passes() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(pool.Passes(), n);
  };
  waitPasses(1);
  EXPECT_TRUE(pool.ServersOK().empty());
  EXPECT_EQ(pool.ServersFail().size(), 2u);
  Attempts at;
  EXPECT_EQ(pool.DoRequest(at.Request()).error().message, "请求timestamp服务失败");

  up = true;
  int seen = pool.Passes();
  waitPasses(seen + 1);
  EXPECT_EQ(pool.ServersOK(), (std::vector<std::string>{server.Url()}));
  EXPECT_EQ(pool.ServersFail(), (std::vector<std::string>{"http://127.0.0.1:1"}));
  Attempts again;
  EXPECT_TRUE(pool.DoRequest(again.Request()));
  EXPECT_EQ(again.tried, (std::vector<std::string>{server.Url()}));
}

TEST_F(ServerPools, ChecksDoNotPileUpOnAHungServer) {
  SetHttpCheckTimeout(300ms);
  HttpServer hung([&](const testing::httpserver::Request&) {
    hung.WaitForStop(5s);
    return testing::httpserver::Response{};
  });
  // The HTTP check, counted while it runs.
  std::atomic<int> inFlight{0}, most{0}, checks{0};
  SetChecker("hung", [&](const std::string& server) {
    int now = ++inFlight;
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    ++checks;
    auto st = httpChecker(server);
    --inFlight;
    return st;
  });
  auto start = std::chrono::steady_clock::now();
  {
    ServerPoolAlive pool(Pool("h", "hung", "alive", {hung.Url()}, 1));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(pool.ServersFail(), (std::vector<std::string>{hung.Url()}));
    EXPECT_GE(checks.load(), 2);
  }  // the checker ends with its pool
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(most.load(), 1);
  SetChecker("hung", nullptr);
  SetHttpCheckTimeout(10s);
}

TEST_F(ServerPools, ZeroIntervalChecksOnce) {
  std::atomic<int> checks{0};
  SetChecker("counted", [&](const std::string&) -> Status {
    ++checks;
    return {};
  });
  {
    ServerPoolAlive pool(Pool("c", "counted", "alive", {"a", "b"}, 0));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pool.Passes(), 1);
  }
  EXPECT_EQ(checks.load(), 2);
  SetChecker("counted", nullptr);
}

}  // namespace
}  // namespace mw::common::sp
