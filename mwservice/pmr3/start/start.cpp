#include "mwservice/pmr3/start/start.h"

#include <memory>
#include <mutex>

#include "mwservice/pmr3/config/config.h"
#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/detect/insert_actions.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "mwservice/pmr3/connect/handler/env.h"
#include "mwservice/pmr3/service/handler/time_service.h"

namespace mw::pmr3 {
namespace {

constexpr const char* kWhere = "StartDetect";

struct Started {
  std::mutex mu;
  std::unique_ptr<TimeService> timeService;
};
Started& State() {
  static Started s;
  return s;
}

// A terminal attached before the service started gets its clock set (model "RT") or the adb
// reverse; without an answer in 3 dials (adb not restarted) there is nothing to do.
void ServeAttachedTerminal(const Pmr3Service& service) {
  GetDeviceInfoRequest req;
  GetDeviceInfoResponse info;
  channal::ChannalParam param;
  param.MaxOpenRetryTime = 3;
  param.DisableReStartAdb = true;
  if (!GetDefaultConnectHandler()->GetDeviceInfoWithParam(req, info, param)) return;
  LogInfo(kWhere,
          "PMR设备在程序启动时已连接，设备名称：" + info.DeviceName + "，序列号：" + info.DeviceSn);
  Status st = info.DeviceName == "RT" ? service.AdbSetTime() : service.AdbAddReverseIfNotExist();
  if (!st) LogError(kWhere, st.error());
}

}  // namespace

Status Start(common::IoPool& pool) {
  auto cfg = LoadConfig();
  if (!cfg) {
    LogError(kWhere, cfg.error());
    return Fail(std::move(cfg).error());
  }
  SetDebug(cfg->debug);

  if (cfg->service) {
    auto service = std::make_shared<const Pmr3Service>(*cfg->service);
    CurrentEnv()->SetService(service);
    if (cfg->service->http && cfg->service->http->enable) {
      auto& s = State();
      std::lock_guard lock(s.mu);
      if (!s.timeService) {
        s.timeService = std::make_unique<TimeService>(pool, service);
        s.timeService->Start();
      }
    }
    if (service->IsReverseEnable()) ServeAttachedTerminal(*service);
  }

  if (cfg->connect && cfg->connect->server && !cfg->connect->server->url.empty()) {
    if (auto st = EnableCheckAppVersion(*cfg); !st)
      LogError("StartDetect EnableCheckAppVersion", st.error());
    if (auto st = EnableUpdateCert(*cfg); !st) LogError("StartDetect EnableUpdateCert", st.error());
    EnableRegServer(*cfg);
  }
  if (cfg->connect && cfg->connect->screenShare && cfg->connect->screenShare->autoStart) {
    if (auto st = EnableAutoScreenShare(); !st)
      LogError("StartDetect EnableAutoScreenShare", st.error());
  }
  return {};
}

void StopStart() {
  std::unique_ptr<TimeService> timeService;
  {
    auto& s = State();
    std::lock_guard lock(s.mu);
    timeService = std::move(s.timeService);
  }
  if (timeService) timeService->Stop();
}

}  // namespace mw::pmr3
