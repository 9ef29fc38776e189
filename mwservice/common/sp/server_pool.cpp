#include "mwservice/common/sp/server_pool.h"

#include <algorithm>
#include <random>

#include "mwservice/common/config_file.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/log.h"

namespace mw::common::sp {
namespace {

std::mutex g_mu;
std::shared_ptr<ServerPoolManager> g_manager;
std::map<std::string, Checker> g_checkers = {{"timestamp", httpChecker}};
std::atomic<int64_t> g_checkTimeoutMs{10000};

size_t PickIndex(size_t n) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

tl::unexpected<Error> PoolFailed(const ServerPoolConfig& c) {
  return Fail("请求" + c.type + "服务失败");
}

std::string PoolText(const ServerPoolConfig& c) {
  return c.name + "(" + c.type + ":" + c.policy.type + ")";
}

// Moves the first entry equal to server from one list to the end of the other.
void Move(std::vector<std::string>& from, std::vector<std::string>& to, const std::string& server) {
  auto it = std::find(from.begin(), from.end(), server);
  if (it == from.end()) return;
  from.erase(it);
  to.push_back(server);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// "alive"

ServerPoolAlive::ServerPoolAlive(ServerPoolConfig config)
    : config_(std::move(config)), ok_(config_.servers) {
  checker_ = std::thread([this] { RunChecker(); });
}

ServerPoolAlive::~ServerPoolAlive() {
  {
    std::lock_guard lk(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (checker_.joinable()) checker_.join();
}

std::string ServerPoolAlive::ToString() const { return PoolText(config_); }

std::vector<std::string> ServerPoolAlive::ServersOK() const {
  std::lock_guard lk(mu_);
  return ok_;
}

std::vector<std::string> ServerPoolAlive::ServersFail() const {
  std::lock_guard lk(mu_);
  return fail_;
}

void ServerPoolAlive::markOK(const std::string& server) {
  std::lock_guard lk(mu_);
  Move(fail_, ok_, server);
}

void ServerPoolAlive::markFail(const std::string& server) {
  std::lock_guard lk(mu_);
  Move(ok_, fail_, server);
}

Status ServerPoolAlive::DoRequest(const ServerRequest& request) {
  for (;;) {
    std::vector<std::string> working = ServersOK();
    if (working.empty()) return PoolFailed(config_);
    const std::string server = working[PickIndex(working.size())];
    if (request(server)) return {};
    markFail(server);
  }
}

void ServerPoolAlive::CheckPass(const Checker& checker) {
  // One task per server; the pass waits for all of them, and each check is bounded, so a
  // hung server never gathers a pile of checks.
  std::vector<std::thread> checks;
  checks.reserve(config_.servers.size());
  for (const auto& server : config_.servers) {
    checks.emplace_back([this, &checker, server] {
      if (checker(server)) {
        markOK(server);
      } else {
        markFail(server);
      }
    });
  }
  for (auto& t : checks) t.join();
}

void ServerPoolAlive::RunChecker() {
  Checker checker = FindChecker(config_.type);
  for (;;) {
    if (checker) CheckPass(checker);
    ++passes_;
    std::unique_lock lk(stopMu_);
    if (config_.policy.heartBeatInterval <= 0 || !checker) {
      // Checked once, when the pool was made.
      stopCv_.wait(lk, [&] { return stop_; });
      return;
    }
    if (stopCv_.wait_for(lk, std::chrono::seconds(config_.policy.heartBeatInterval),
                         [&] { return stop_; }))
      return;
  }
}

// ---------------------------------------------------------------------------------------
// "next"

std::string ServerPoolNext::ToString() const { return PoolText(config_); }

Status ServerPoolNext::DoRequest(const ServerRequest& request) {
  std::vector<std::string> left = config_.servers;
  while (!left.empty()) {
    size_t i = PickIndex(left.size());
    if (request(left[i])) return {};
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return PoolFailed(config_);
}

// ---------------------------------------------------------------------------------------
// Building and running

Result<ServerPoolsConfig> LoadServerPoolsConfigFromFile(const std::string& path) {
  ServerPoolsConfig config;
  auto text = ReadWholeFile(path);
  if (!text) {
    log::Line("LoadServerPoolsConfig", text.error());
    return Fail(text.error());
  }
  if (auto st = json::DecodeFirst(*text, config); !st) {
    log::Line("LoadServerPoolsConfig", st.error());
    return Fail(st.error());
  }
  return config;
}

Result<std::shared_ptr<ServerPool>> NewServerPool(const ServerPoolConfig& config) {
  if (config.policy.type == "alive") return std::make_shared<ServerPoolAlive>(config);
  if (config.policy.type == "next") return std::make_shared<ServerPoolNext>(config);
  return Fail("不支持的ServerPool类型" + config.policy.type);
}

Result<std::shared_ptr<ServerPoolManager>> NewServerPoolManager(const ServerPoolsConfig& config) {
  auto manager = std::make_shared<ServerPoolManager>();
  for (const auto& pc : config.pools) {
    MW_TRY_ASSIGN(auto&& pool, NewServerPool(pc));
    manager->ServerPools[pc.name] = pool;
  }
  return manager;
}

Status InitServerPoolsByConfig(const std::string& path) {
  MW_TRY_ASSIGN(auto&& config, LoadServerPoolsConfigFromFile(path));
  MW_TRY_ASSIGN(auto&& manager, NewServerPoolManager(config));
  std::vector<std::string> names;
  for (const auto& [name, pool] : manager->ServerPools) names.push_back(pool->ToString());
  SetCurrentManager(manager);
  LogInfo("init server pool ok: ", names);
  return {};
}

Status Run(const std::string& address, const ServerRequest& request) {
  if (!address.starts_with("sp:")) return request(address);
  if (std::count(address.begin(), address.end(), ':') != 1)
    return Fail("serverUrl格式错误:" + address);
  auto manager = CurrentManager();
  if (!manager) return Fail("ServerPools初始化失败");
  auto it = manager->ServerPools.find(address.substr(3));
  if (it == manager->ServerPools.end()) return Fail("ServerPool不存在");
  return it->second->DoRequest(request);
}

std::shared_ptr<ServerPoolManager> CurrentManager() {
  std::lock_guard lk(g_mu);
  return g_manager;
}

void SetCurrentManager(std::shared_ptr<ServerPoolManager> manager) {
  std::shared_ptr<ServerPoolManager> old;
  {
    std::lock_guard lk(g_mu);
    old = std::exchange(g_manager, std::move(manager));
  }
  // `old` (and the checkers of its pools) ends here, outside the lock.
}

void SetChecker(const std::string& poolType, Checker checker) {
  std::lock_guard lk(g_mu);
  if (checker) {
    g_checkers[poolType] = std::move(checker);
  } else {
    g_checkers.erase(poolType);
  }
}

Checker FindChecker(const std::string& poolType) {
  std::lock_guard lk(g_mu);
  auto it = g_checkers.find(poolType);
  return it == g_checkers.end() ? Checker() : it->second;
}

void SetHttpCheckTimeout(std::chrono::milliseconds limit) { g_checkTimeoutMs = limit.count(); }

Status httpChecker(const std::string& server) {
  MW_TRY_ASSIGN(auto&& client, GetHttpClientWithUrl(nullptr, server));
  client.SetTimeout(std::chrono::milliseconds(g_checkTimeoutMs.load()));
  // Any response means alive; its body is not read.
  bool answered = false;
  ResponseHandler handler;
  handler.onHeaders = [&](const HttpResponse&) -> Status {
    answered = true;
    return Fail("answered");
  };
  HttpRequest req;
  req.url = server;
  auto resp = client.Do(req, handler);
  if (answered) return {};
  MW_TRY(resp);
  return {};
}

}  // namespace mw::common::sp
