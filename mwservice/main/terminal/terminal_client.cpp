#include "mwservice/main/terminal/terminal_client.h"

#include <utility>

#include "mwservice/pmr3/config/config.h"
#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/adb/adb_util.h"
#include "mwservice/pmr3/connect/channal/pause.h"
#include "mwservice/pmr3/connect/detect/insert_actions.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "mwservice/pmr3/server/server.h"
#include "mwservice/ws/handler/pmr3api/insert_event.h"
#include "mwservice/ws/service/terminaltime/time_service.h"

namespace mw::main::terminal {
namespace {

using namespace ::mw::pmr3;

constexpr const char* kWhere = "StartDetect";

// A terminal attached before the service started gets its clock set (model "RT") or the adb
// reverse; without an answer in 3 dials (adb not restarted) there is nothing to do.
void ServeAttachedTerminal(pmr3::connect::detect::Terminal& terminal,
                           const pmr3::service::core::Pmr3Service& service) {
  pmr3::connect::handler::GetDeviceInfoRequest req;
  pmr3::connect::handler::GetDeviceInfoResponse info;
  pmr3::connect::channal::ChannalParam param;
  param.MaxOpenRetryTime = 3;
  param.DisableReStartAdb = true;
  if (!terminal.Handler()->GetDeviceInfoWithParam(req, info, param)) return;
  pmr3::config::LogInfo(kWhere, "PMR设备在程序启动时已连接，设备名称：" + info.DeviceName +
                                    "，序列号：" + info.DeviceSn);
  Status st = info.DeviceName == "RT" ? service.AdbSetTime() : service.AdbAddReverseIfNotExist();
  if (!st) pmr3::config::LogError(kWhere, st.error());
}

Status StartFromConfig(pmr3::connect::detect::Terminal& terminal, common::IoPool& pool,
                       std::unique_ptr<ws::service::terminaltime::TimeService>& timeService) {
  auto cfg = pmr3::config::LoadConfig();
  if (!cfg) {
    pmr3::config::LogError(kWhere, cfg.error());
    return Fail(std::move(cfg).error());
  }
  pmr3::config::SetDebug(cfg->debug);

  if (cfg->service) {
    auto service = std::make_shared<const pmr3::service::core::Pmr3Service>(*cfg->service);
    terminal.SetService(service);
    if (cfg->service->http && cfg->service->http->enable && !timeService) {
      timeService = std::make_unique<ws::service::terminaltime::TimeService>(pool, service);
      timeService->Start();
    }
    if (service->IsReverseEnable()) ServeAttachedTerminal(terminal, *service);
  }

  if (cfg->connect && cfg->connect->server && !cfg->connect->server->url.empty()) {
    if (auto st = pmr3::connect::detect::EnableCheckAppVersion(terminal, *cfg); !st)
      pmr3::config::LogError("StartDetect EnableCheckAppVersion", st.error());
    if (auto st = pmr3::connect::detect::EnableUpdateCert(terminal, *cfg); !st)
      pmr3::config::LogError("StartDetect EnableUpdateCert", st.error());
    pmr3::connect::detect::EnableRegServer(terminal, *cfg);
  }
  if (cfg->connect && cfg->connect->screenShare && cfg->connect->screenShare->autoStart) {
    if (auto st = pmr3::connect::detect::EnableAutoScreenShare(terminal); !st)
      pmr3::config::LogError("StartDetect EnableAutoScreenShare", st.error());
  }
  return {};
}

}  // namespace

TerminalClient::TerminalClient(pmr3::connect::detect::TerminalOptions options)
    : terminal_(std::make_shared<pmr3::connect::detect::Terminal>(std::move(options))) {}

TerminalClient::~TerminalClient() { Stop(); }

Status TerminalClient::Start(common::IoPool& pool) {
  std::lock_guard lock(mu_);
  if (stopped_) return {};
  Status st = StartFromConfig(*terminal_, pool, timeService_);
  // The pages of "/pmr3" are told of arrivals, after the actions the configuration switched on.
  if (!pagesTold_) ws::handler::pmr3api::WaitDeviceInsertEvent(*terminal_);
  pagesTold_ = true;
  return st;
}

void TerminalClient::Stop() {
  std::unique_ptr<ws::service::terminaltime::TimeService> timeService;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    timeService = std::move(timeService_);
  }
  terminal_->RequestStopDetect();
  pmr3::server::AbandonServerExchanges();
  pmr3::connect::channal::StopLinkPauses();
  terminal_->Hid().Stop();
  pmr3::connect::channal::adb::StopAdbChildren();
  terminal_->StopDetect();
  terminal_->StopScreenShare();
  if (timeService) timeService->Stop();
}

}  // namespace mw::main::terminal
