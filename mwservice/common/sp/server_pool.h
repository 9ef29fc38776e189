#pragma once
// Server pools: a remote-service address is a plain URL or "sp:" and the name of a pool of
// equivalent servers from serverPoolsConfig.json, chosen among and failed over by the
// pool's policy ("alive" keeps health state and checks it, "next" tries each server once).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::common::sp {

struct ServerPoolPolicy {
  std::string type;               // "alive" or "next"
  int64_t heartBeatInterval = 0;  // seconds between health checks of an "alive" pool
  MW_JSON(ServerPoolPolicy, MW_F(type), MW_F(heartBeatInterval))
};

struct ServerPoolConfig {
  std::string name;
  std::vector<std::string> servers;
  std::string type;  // the kind of service: selects the health check, names the failure
  ServerPoolPolicy policy;
  MW_JSON(ServerPoolConfig, MW_F(name), MW_F(servers), MW_F(type), MW_F(policy))
};

struct ServerPoolsConfig {
  std::vector<ServerPoolConfig> pools;
  MW_JSON(ServerPoolsConfig, MW_F(pools))
};

// One attempt of a caller's request against one server; it stores its own answer.
using ServerRequest = std::function<Status(const std::string& server)>;
// One health check of a server.
using Checker = std::function<Status(const std::string& server)>;

class ServerPool {
 public:
  virtual ~ServerPool() = default;
  virtual Status DoRequest(const ServerRequest& request) = 0;
  virtual std::string ToString() const = 0;
};

class ServerPoolAlive : public ServerPool {
 public:
  // Starts the health checker; its first pass runs at once.
  explicit ServerPoolAlive(ServerPoolConfig config);
  ~ServerPoolAlive() override;  // stops the checker

  Status DoRequest(const ServerRequest& request) override;
  std::string ToString() const override;

  void markOK(const std::string& server);
  void markFail(const std::string& server);

  const ServerPoolConfig& Config() const { return config_; }
  std::vector<std::string> ServersOK() const;
  std::vector<std::string> ServersFail() const;
  // Completed checker passes (tests wait on it).
  int Passes() const { return passes_; }

 private:
  void RunChecker();
  void CheckPass(const Checker& checker);

  ServerPoolConfig config_;
  mutable std::mutex mu_;  // over the two lists only; never held during a request or a check
  std::vector<std::string> ok_;
  std::vector<std::string> fail_;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  std::atomic<int> passes_{0};
  std::thread checker_;
};

class ServerPoolNext : public ServerPool {
 public:
  explicit ServerPoolNext(ServerPoolConfig config) : config_(std::move(config)) {}
  Status DoRequest(const ServerRequest& request) override;
  std::string ToString() const override;

 private:
  ServerPoolConfig config_;
};

struct ServerPoolManager {
  std::map<std::string, std::shared_ptr<ServerPool>> ServerPools;
};

// Start-up's entry: loads the file, builds the pools and makes them current.
Status InitServerPoolsByConfig(const std::string& path);
Result<ServerPoolsConfig> LoadServerPoolsConfigFromFile(const std::string& path);
Result<std::shared_ptr<ServerPoolManager>> NewServerPoolManager(const ServerPoolsConfig& config);
Result<std::shared_ptr<ServerPool>> NewServerPool(const ServerPoolConfig& config);

// Sends a request to a plain address (once, unchanged) or to the pool an "sp:" address names.
Status Run(const std::string& address, const ServerRequest& request);

// The current manager (none before start-up); tests may set or clear it.
std::shared_ptr<ServerPoolManager> CurrentManager();
void SetCurrentManager(std::shared_ptr<ServerPoolManager> manager);

// The health check of a pool type ("timestamp": an HTTP GET; any response means alive).
void SetChecker(const std::string& poolType, Checker checker);
Checker FindChecker(const std::string& poolType);

// The HTTP check: a GET of the server; any status means alive. Bounded by the check limit.
Status httpChecker(const std::string& server);
// The time limit of one HTTP check (default 10 s), so that checks never pile up on a hung
// server.
void SetHttpCheckTimeout(std::chrono::milliseconds limit);

}  // namespace mw::common::sp
