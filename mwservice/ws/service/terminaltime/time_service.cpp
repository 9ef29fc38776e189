#include "mwservice/ws/service/terminaltime/time_service.h"

#include "mwservice/pmr3/config/log.h"

namespace mw::ws::service::terminaltime {
namespace {

Result<std::chrono::system_clock::time_point> TimeOf(
    const pmr3::service::core::Pmr3Service* service) {
  return pmr3::service::core::getTime(service ? service->Config().time : std::nullopt);
}

service::ListenerSpec TimeListener(int port, TimeSource source) {
  service::ListenerSpec l;
  l.name = "StartHttpService";
  l.port = static_cast<uint16_t>(port);
  l.startLine = "StartHttpService time service on http://127.0.0.1:" + std::to_string(port);
  l.makeServer = [handler = GetTimeHandler(std::move(source))](
                     ws::IoPool& pool,
                     const ws::ServerOptions& o) -> Result<std::unique_ptr<ws::Server>> {
    MW_TRY_ASSIGN(auto&& s, ws::HttpServer::Listen(pool, o, {{kGetTimePath, handler}}));
    return std::unique_ptr<ws::Server>(std::move(s));
  };
  l.logInfo = [](const std::string& text) { pmr3::config::LogInfo{text}; };
  l.logError = [](const std::string& where, const Error& err) {
    pmr3::config::LogError(where, err);
  };
  return l;
}

}  // namespace

TimeSource TerminalServiceTime(std::shared_ptr<const pmr3::connect::detect::Terminal> terminal) {
  return [terminal = std::move(terminal)] { return TimeOf(terminal->Service().get()); };
}

TimeSource ServiceTime(std::shared_ptr<const pmr3::service::core::Pmr3Service> service) {
  return [service = std::move(service)] { return TimeOf(service.get()); };
}

void writeResponse(ws::HttpReply& reply, const Result<std::chrono::system_clock::time_point>& t) {
  GetTimeResponse r;
  if (t) {
    r.Time = pmr3::service::core::FormatLocalTime(*t);
  } else {
    r.Ret = -1;
    r.Message = t.error().message;
  }
  auto text = json::Marshal(r);
  reply.Send(200, text ? *text : std::string());
}

ws::HttpHandler GetTimeHandler(TimeSource source) {
  return [source = std::move(source)](const ws::HttpRequest&, ws::HttpReply& reply) {
    writeResponse(reply, source());
  };
}

TimeService::TimeService(ws::IoPool& pool, int port, std::chrono::milliseconds retryDelay,
                         TimeSource source)
    : listener_(TimeListener(port, std::move(source)), pool, threads_, retryDelay) {}

TimeService::TimeService(ws::IoPool& pool,
                         std::shared_ptr<const pmr3::service::core::Pmr3Service> service,
                         std::chrono::milliseconds retryDelay)
    : TimeService(pool,
                  service ? service->HttpPort() : pmr3::service::core::kDefaultTimeServicePort,
                  retryDelay, ServiceTime(service)) {}

TimeService::~TimeService() { Stop(); }

void TimeService::Start() {
  std::lock_guard lk(mu_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] {
    // Its giving up is its own: the rest of the service goes on without the terminal's clock.
    (void)listener_.Run();
    std::lock_guard lk(mu_);
    ended_ = true;
    cv_.notify_all();
  });
}

void TimeService::Stop() {
  std::thread t;
  {
    std::lock_guard lk(mu_);
    started_ = true;  // no start after the stop
    t = std::move(thread_);
  }
  listener_.Stop();
  if (t.joinable()) t.join();
  std::lock_guard lk(mu_);
  ended_ = true;
  cv_.notify_all();
}

bool TimeService::WaitEnded(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return ended_; });
}

}  // namespace mw::ws::service::terminaltime
