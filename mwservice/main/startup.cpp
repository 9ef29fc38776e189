#include "mwservice/main/startup.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "mwservice/common/config_file.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/log.h"
#include "mwservice/common/notification/native/native.h"
#include "mwservice/common/sp/server_pool.h"
#include "mwservice/common/system_cert.h"
#include "mwservice/common/ui/qt/common_dialog_qt.h"
#include "mwservice/common/ui/qt/run_ui.h"
#include "mwservice/common/ui/qt/ui_server.h"
#include "mwservice/main/device_checker.h"
#include "mwservice/main/owners.h"
#include "mwservice/main/terminal/terminal_client.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/device_admin.h"
#include "mwservice/middleware/driver.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/event.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/middleware/watchdog.h"
#include "mwservice/pmr1/enroll/enroll.h"
#include "mwservice/seal/context/seal_env.h"
#include "mwservice/seal/manager/seal_manager.h"
#include "mwservice/seal/ui/seal_ui.h"
#include "mwservice/ws/admission.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/connectcom/methods.h"
#include "mwservice/ws/handler/http/http_handlers.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mwapi/events.h"
#include "mwservice/ws/handler/mwapi/methods.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/p11/methods.h"
#include "mwservice/ws/handler/p11/p11_env.h"
#include "mwservice/ws/handler/p11/sessions.h"
#include "mwservice/ws/handler/pmr3api/methods.h"
#include "mwservice/ws/handler/sealapi/methods.h"
#include "mwservice/ws/handler/webpdf/methods.h"
#include "mwservice/ws/handler/webpdf/webpdf_env.h"
#include "mwservice/ws/handler/webseal/methods.h"
#include "mwservice/ws/handler/webseal/webseal_env.h"
#include "mwservice/ws/log.h"
#include "mwservice/ws/notify/actions.h"
#include "mwservice/ws/notify/notify.h"
#include "mwservice/ws/websocket.h"
#include "platform/executable.h"
#include "platform/folders.h"

namespace mw::main {
namespace {

// How long the orderly stop may take before the process ends without finishing it.
constexpr std::chrono::seconds kStopGrace{10};

void Usage(const std::string& program, std::ostream& err) {
  err << "Usage of " << program << ":\n"
      << "  -uiRoot string\n"
      << "    \tset ui root\n";
}

// Error lines of start-up; a failure that ends it also reaches standard error when the log
// has gone to its file.
void LogError(const std::string& text, const Error& err) { ws::LogError(text, err); }

int StartupFailed(const std::string& text, const Error& err) {
  LogError(text, err);
  if (log::CurrentLogFile()) std::cerr << text << " " << err.message << std::endl;
  return kExitStartupFailed;
}

void setMiddlewareEnv() {
  const char* libs = std::getenv("MIDDLEWARE_LIBS");
  if (!libs || !*libs) return;
  if (::setenv("LD_LIBRARY_PATH", libs, 1) != 0) {
    LogError("Setenv LD_LIBRARY_PATH error:", Error::Text(std::strerror(errno)));
    return;
  }
  ws::LogInfo("Setenv LD_LIBRARY_PATH=", std::string(libs));
}

Status initServerPool() {
  MW_TRY_ASSIGN(auto&& path, common::FindConfigFile("middleware", "serverPoolsConfig.json"));
  return common::sp::InitServerPoolsByConfig(path);
}

void printSystemCert() {
  if (!log::DebugEnabled()) return;
  auto certs = common::GetSystemCert();
  if (!certs) {
    LogError("systemCert", certs.error());
    certs = std::vector<std::string>{};
  }
  char count[96];
  std::snprintf(count, sizeof count, "系统证书池中的证书数量: %zu", certs->size());
  ws::LogInfo("printSystemCert", std::string(count));
  for (size_t i = 0; i < certs->size(); ++i) {
    ws::LogInfo("printSystemCert", std::to_string(i) + ". " + (*certs)[i] + "\n");
  }
}

// The key middleware's environment, whole from wsConfig.json before the drivers load into
// it: the registry driver list, the SM2 switch, the default user PIN, the PIN policy and the
// end a watchdog calls. The dialog hooks join it once the dialogs are installed.
std::shared_ptr<middleware::Env> KeyEnvironment(const ws::config::WsConfig& cfg, ProcessEnd& end) {
  auto keys = std::make_shared<middleware::Env>();
  keys->skfLoadWinReg.Set(cfg.skfLoadReg);
  keys->enableSM2NegativeSignature = cfg.mwService.enableSM2NegativeSignature;
  middleware::SetDefaultUserPin(*keys, cfg.mwService.defaultUserPin);
  if (cfg.passwordPolicy) keys->policies.Set(cfg.passwordPolicy);
  keys->watchdogEnd.Set([&end](int code) { end.Request(code); });
  return keys;
}

// Issuer common name to certificate-id policy; a later entry for an issuer replaces an
// earlier one.
middleware::CertIdPolicies CertIdPoliciesOf(const ws::config::WsConfig& cfg) {
  middleware::CertIdPolicies out;
  for (const auto& p : cfg.certIdPolicies) out[p.issuer] = p.certIdPolicy;
  return out;
}

// The seal sources' environment: the certificate-id policies; the seal dialogs join it once
// the dialogs are installed.
std::shared_ptr<seal::context::Env> SealEnvironment(const ws::config::WsConfig& cfg) {
  auto seals = std::make_shared<seal::context::Env>();
  seals->certIdPolicies.Set(
      std::make_shared<const middleware::CertIdPolicies>(CertIdPoliciesOf(cfg)));
  return seals;
}

// The methods' environment over the key middleware's: what they read of wsConfig.json and
// the configured contexts. A progress limit of zero or less leaves the default; an unknown
// context fails.
Result<std::shared_ptr<ws::handler::Environment>> MethodEnvironment(
    const ws::config::WsConfig& cfg, std::shared_ptr<middleware::Env> keys) {
  auto env = ws::handler::mwapi::NewEnvironment();
  env->middleware = std::move(keys);
  env->maxMessageSize = cfg.mwService.GetMaxMessageSize();
  env->fileReads =
      std::make_shared<ws::handler::ReadBudget>(cfg.mwService.GetWholeFileReadsLimit());
  if (cfg.mwService.progressTimeout > 0) {
    env->progressTimeout = std::chrono::seconds(cfg.mwService.progressTimeout);
  }
  env->p11 =
      std::make_shared<ws::handler::p11::P11Env>(cfg.oldService.p11Service.GetMaxPendingSize());
  env->p11->onlineAdminServers = cfg.oldService.p11Service.onlineAdminServers;
  auto& mw = *env->mw;
  mw.certIdPolicies = CertIdPoliciesOf(cfg);
  mw.cfcaChallengePassword = cfg.mwService.GetCfcaChallengePassword();
  mw.admin = {cfg.mwService.authSealKey, cfg.mwService.authSealIv,
              cfg.mwService.disableKeyFormatAuth};
  if (cfg.context) {
    MW_TRY_ASSIGN(auto&& contexts,
                  ws::context::manager::ContextManager::NewContextManager(*cfg.context));
    mw.contexts = std::move(contexts);
  }
  return env;
}

// What the remote clients below the methods read for every exchange: process-wide, set
// before the first thread starts.
void ConfigureRemoteClients(const ws::config::WsConfig& cfg) {
  common::SetAllowInsecureTls(cfg.allowInsecureTls);
  common::SetHttpTimeouts(std::chrono::seconds(std::max(cfg.httpConnectTimeout, 0)),
                          std::chrono::seconds(std::max(cfg.httpIdleTimeout, 0)));
  common::SetHttpLowSpeed(static_cast<uint32_t>(std::max(cfg.httpLowSpeedLimit, 0)),
                          std::chrono::seconds(std::max(cfg.httpLowSpeedTime, 0)));
  common::SetHttpLimits(cfg.httpLimits.Get());
}

// Module initialisation: the method tables and the web-layer errors, then the web sets' key
// events and the handwritten-signature capture of Pmr1Enroll and the hand-signature seal
// methods. A table that cannot be filled ends start-up with its code.
std::optional<int> InitModules() {
  const std::pair<const char*, std::function<Status()>> sets[] = {
      {"Init mw methods Error:",
       [] { return ws::handler::mwapi::RegisterMethods(ws::handler::Tables().mw); }},
      {"Init seal methods Error:",
       [] { return ws::handler::sealapi::RegisterMethods(ws::handler::Tables().seal); }},
      {"Init p11 methods Error:",
       [] { return ws::handler::p11::RegisterMethods(ws::handler::Tables().p11); }},
      {"Init webpdf methods Error:",
       [] { return ws::handler::webpdf::RegisterMethods(ws::handler::Tables().webpdf); }},
      {"Init webseal methods Error:",
       [] { return ws::handler::webseal::RegisterMethods(ws::handler::Tables().webseal); }},
      {"Init connectCom methods Error:",
       [] { return ws::handler::connectcom::RegisterMethods(ws::handler::Tables().connectCom); }},
      {"Init pmr3 methods Error:",
       [] { return ws::handler::pmr3api::RegisterMethods(ws::handler::Tables().pmr3); }},
  };
  for (const auto& [text, reg] : sets) {
    if (auto st = reg(); !st) return StartupFailed(text, st.error());
  }
  ws::handler::mwapi::EventManager::Start();
  ws::handler::p11::EventManager::Start();
  pmr1::enroll::InstallEnrollClients();
  return std::nullopt;
}

// 8.-9. The dialogs: the host's path, from the executable's folder or from uiRoot, and the
//       common dialog over it. The callback server of the long-lived dialogs listens from
//       here on, so that a dialog's first request finds it; files an earlier run left in the
//       dialog folder go.
// 10.   The default user-interaction hooks of the key middleware and of the seal sources; the
//       seal manager is built on first use.
// 11.   The two notification queues, then the notifications of key events with the
//       management server's flows they start.
void StartDialogsAndNotifications(const Options& opts, ws::IoPool& pool, middleware::Env& keys,
                                  seal::context::Env& seals,
                                  std::shared_ptr<ws::notify::Notifications> notifications,
                                  const ws::config::WsConfig& cfg) {
  common::ui::qt::installQtUi();
  if (!opts.uiRoot.empty()) common::ui::qt::SetUiRoot(opts.uiRoot);
  common::ui::qt::InstallCommonDialogQt();
  common::ui::qt::SweepDialogFiles();
  common::ui::qt::startUiServer(pool);
  middleware::ui::InstallUi(keys);
  seal::ui::InstallUi(seals);
  common::notification::native::StartNotificationNative();
  ws::notify::InstallNotifications(std::move(notifications));
  ws::notify::InitNotify(cfg);
}

// 16. The switches of the services and what every listener admits. disableKeyFormatAuth
//     reached the mw method Format through the environment.
ws::service::ServiceSettings ServiceSettingsOf(const ws::config::WsConfig& cfg) {
  auto settings = ws::service::SettingsFromConfig(cfg);
  ws::SetAdmissionLimits({std::chrono::seconds(cfg.GetRequestTimeout()),
                          static_cast<size_t>(cfg.GetMaxPendingConnections())});
  settings.deviceChecker = main::GetDeviceChecker();
  if (cfg.mwService.disableKeyFormatAuth) {
    ws::LogInfo("WARNING", std::string("disableKeyFormatAuth is on: Format erases keys without "
                                       "the administration server's authorisation"));
  }
  return settings;
}

}  // namespace

std::optional<int> ParseCommandLine(const std::vector<std::string>& args, Options& out,
                                    std::ostream& err) {
  std::string program = args.empty() ? "mwservice" : args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') break;  // the first plain argument ends the options
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      Usage(program, err);
      return 0;
    }
    if (name != "uiRoot") {
      err << "flag provided but not defined: -" << name << "\n";
      Usage(program, err);
      return 2;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        err << "flag needs an argument: -" << name << "\n";
        Usage(program, err);
        return 2;
      }
      value = args[++i];
    }
    out.uiRoot = *value;
  }
  return std::nullopt;
}

Services::Services(ws::IoPool& pool, std::vector<ws::service::ListenerSpec> listeners,
                   std::shared_ptr<ws::handler::Environment> env,
                   ws::service::ServiceSettings settings, ProcessEnd& end)
    : pool_(pool), connections_(std::move(env), std::move(settings)) {
  connections_.Hold();
  for (auto& spec : listeners) {
    listeners_.push_back(
        std::make_unique<ws::service::Listener>(std::move(spec), pool_, connections_));
  }
  left_ = listeners_.size();
  if (listeners_.empty()) end.Request(0);
  for (auto& l : listeners_) {
    threads_.emplace_back([this, l = l.get(), &end] {
      // A port never bound leaves a service that looks alive but cannot serve its pages: the
      // supervisor is to start it again.
      if (auto st = l->Run(); !st) end.Request(StartupFailed("Listen Error:", st.error()));
      if (left_.fetch_sub(1) == 1) end.Request(0);  // every listener has given up
    });
  }
}

Services::~Services() {
  StopListeners();
  CloseConnections();
}

void Services::StopListeners() {
  for (auto& l : listeners_) l->Stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void Services::OpenConnections() { connections_.Open(); }

void Services::CloseConnections() { connections_.CloseAll(); }

namespace {

// The process from start to end. Each step starts one part in the fixed order and records,
// under its name, what that part does at the orderly stop (owners.h); a step that returns a
// code ends start-up with it. The members are what the steps hand on to later ones, in the
// order they come, so that they also go in reverse.
class Startup {
 public:
  using Step = std::optional<int> (Startup::*)();

  Startup(int argc, char** argv, ws::handler::http::MwSelfTest selfTest)
      : args_(argv, argv + argc), selfTest_(std::move(selfTest)) {
    // A page that goes away mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
  }

  // The method tables and the web sets' key events.
  std::optional<int> Modules() {
    if (auto code = InitModules()) return code;
    owners_.Started("p11 key events",
                    {{StopPhase::kEndWork, ws::handler::p11::EventManager::Stop}});
    return std::nullopt;
  }

  // 1. Command line.
  std::optional<int> CommandLine() { return ParseCommandLine(args_, opts_, std::cerr); }

  // 2. wsConfig.json; the log is still on standard error. 3. Debug switch.
  std::optional<int> Configuration() {
    auto cfg = ws::config::LoadConfig();
    if (!cfg) return StartupFailed("Load Config Error:", cfg.error());
    cfg_ = std::move(*cfg);
    log::SetDebug(cfg_->log.debug);
    return std::nullopt;
  }

  // 4. The dated log file.
  std::optional<int> LogFile() {
    if (cfg_->log.logOut != "file") return std::nullopt;
    auto dir = platform::ExecutableDir();
    if (!dir) return StartupFailed("Executable folder error:", Error::Text(dir.error()));
    log::SetLog("[zavroMiddleware] ", "zavro-midddlware", platform::JoinPath(*dir, "log"));
    ws::LogInfo("zavroMiddleware", "Start");
    return std::nullopt;
  }

  // 5. What the key drivers and the remote clients read of the process: the library search
  //    path, and TLS, time-outs and size bounds of every exchange with a remote server.
  std::optional<int> ProcessSettings() {
    setMiddlewareEnv();
    ConfigureRemoteClients(*cfg_);
    return std::nullopt;
  }

  // 6. The environments of the key middleware and of the seal sources, installed for the
  //    free functions that keep the system's names, and the notifications, installed with
  //    the notification queues at step 11.
  std::optional<int> Environments() {
    keys_ = KeyEnvironment(*cfg_, end_);
    middleware::InstallEnv(keys_);
    owners_.Started("key environment",
                    {{StopPhase::kForget, [this] { keys_->watchdogEnd.Set(nullptr); }}});
    seals_ = SealEnvironment(*cfg_);
    seal::context::InstallEnv(seals_);
    notifications_ = std::make_shared<ws::notify::Notifications>(
        std::make_shared<ws::notify::MonitorActions>(CertIdPoliciesOf(*cfg_)));
    return std::nullopt;
  }

  // 7. The background driver load: parallel load, then the 30 s watched reload (its watchdog
  //    ends the process with code 1 when the first load hangs). From here on every end of
  //    the process goes through the stop. The I/O threads that every server's sockets run
  //    on: the dialogs' callback server from step 9, the listeners from step 18. The
  //    terminal client, started at step 17, stops whether or not it started.
  std::optional<int> DriversAndThreads() {
    pool_.emplace(2);
    terminal_.emplace();
    driverLoad_ = std::jthread(middleware::LoadDriversAndDevices);
    owners_.Started("key drivers", {{StopPhase::kNoNewWork, middleware::StopDriverWaits},
                                    {StopPhase::kRelease, [this] {
                                       if (driverLoad_.joinable()) driverLoad_.join();
                                       driversEnded_ = middleware::StopAllDriver();
                                       if (driversEnded_) middleware::StopEventDispatcher();
                                     }}});
    owners_.Started("I/O threads", {{StopPhase::kRelease, [this] { pool_->Stop(); }}});
    owners_.Started("terminal client", {{StopPhase::kEndWork, [this] { terminal_->Stop(); }}});
    return std::nullopt;
  }

  // 8.-11. run beside 12.-18. on a thread of their own: the listeners open meanwhile, and
  //        the first frames of their connections wait until these steps are done.
  std::optional<int> DialogsAndNotifications() {
    dialogsAndNotifications_ = std::jthread([this] {
      StartDialogsAndNotifications(opts_, *pool_, *keys_, *seals_, notifications_, *cfg_);
    });
    // The queues go first: a notification task waiting for room in one fails at once.
    owners_.Started("dialogs and notifications",
                    {{StopPhase::kNoNewWork, [this] {
                        if (dialogsAndNotifications_.joinable()) dialogsAndNotifications_.join();
                        common::ui::qt::stopUiServer();
                        common::notification::native::StopNotificationNative();
                        notifications_->Stop();
                      }}});
    return std::nullopt;
  }

  // 12. Server pools; a missing serverPoolsConfig.json ends start-up. 13. The system
  //     certificate store, in debug mode. 14.
  std::optional<int> ServerPools() {
    owners_.Started("server pools",
                    {{StopPhase::kForget, [] { common::sp::SetCurrentManager(nullptr); }}});
    if (auto st = initServerPool(); !st)
      return StartupFailed("Init Server Pool Error:", st.error());
    printSystemCert();
    ws::LogInfo("Start Zavro Middleware Service...");
    return std::nullopt;
  }

  // 15. The methods' environment, with the configured contexts and the seal sources' part.
  std::optional<int> Methods() {
    auto env = MethodEnvironment(*cfg_, keys_);
    if (!env) return StartupFailed("Init Context Error:", env.error());
    env_ = std::move(*env);
    env_->seal = seals_;
    return std::nullopt;
  }

  // 16. The switches of the services and what every listener admits. 17. The listeners, in
  //     order. With pmr3-enable the signing-terminal client starts here, and the web seal,
  //     web PDF and terminal parts go to their methods.
  std::optional<int> Listeners() {
    serviceSettings_ = ServiceSettingsOf(*cfg_);
    const auto& webseal = cfg_->oldService.websealService;
    env_->webseal =
        ws::handler::webseal::WebSealEnv::New({webseal.context, webseal.GetMaxPendingSize()});
    env_->webpdf =
        std::make_shared<ws::handler::webpdf::WebPdfEnv>(cfg_->oldService.webpdfService.context);
    env_->pmr3 = terminal_->Terminal();
    listeners_ = ws::service::BuildListeners(*cfg_);
    if (cfg_->mwService.pmr3Enable) {
      if (auto st = terminal_->Start(*pool_); !st) LogError("pmr3 start Error:", st.error());
    }
    http_ = ws::handler::http::HttpSettingsFromConfig(*cfg_, selfTest_);
    for (auto& l : ws::handler::http::BuildHttpListeners(*cfg_, *http_)) {
      listeners_.push_back(std::move(l));
    }
    return std::nullopt;
  }

  // 18. The services, whose connections are served once the dialogs and notifications are in.
  std::optional<int> Serve() {
    services_ = std::make_unique<Services>(*pool_, std::move(listeners_), env_,
                                           std::move(serviceSettings_), end_);
    owners_.Started("services", {{StopPhase::kNoNewWork, [this] { services_->StopListeners(); }},
                                 {StopPhase::kEndWork, [this] { services_->CloseConnections(); }}});
    dialogsAndNotifications_.join();
    services_->OpenConnections();
    return std::nullopt;
  }

  // A step's code: once step 7 has made the I/O threads, through the orderly stop.
  int Ended(int code) { return pool_ ? Stop(code) : code; }

  // The services run until the end of the process is asked for: a listener that never bound
  // its port (code 1), every listener has given up (code 0), SIGTERM or SIGINT (code 0), or a
  // watchdog (code 1). 19.
  int WaitAndStop() {
    int code = Stop(end_.Wait());
    ws::LogInfo("Zavro Middleware Service Stopped");
    log::CloseLogFile();
    return code;
  }

 private:
  int Stop(int code) {
    end_.Arm(code, kStopGrace);
    owners_.Stop();
    // A thread still inside a key driver: static objects must stay as they are.
    if (!driversEnded_) ProcessEnd::ExitNow(code);
    end_.Disarm();
    return code;
  }

  // Before any thread starts: SIGTERM and SIGINT are read by the main thread.
  ProcessEnd end_;
  // What has started, in order, with its part of the orderly stop.
  Owners owners_;
  const std::vector<std::string> args_;
  ws::handler::http::MwSelfTest selfTest_;
  Options opts_;
  std::optional<ws::config::WsConfig> cfg_;
  std::shared_ptr<middleware::Env> keys_;
  std::shared_ptr<seal::context::Env> seals_;
  std::shared_ptr<ws::notify::Notifications> notifications_;
  std::optional<ws::IoPool> pool_;
  std::optional<terminal::TerminalClient> terminal_;
  std::unique_ptr<Services> services_;
  std::jthread driverLoad_, dialogsAndNotifications_;
  bool driversEnded_ = true;
  std::shared_ptr<ws::handler::Environment> env_;
  ws::service::ServiceSettings serviceSettings_;
  std::vector<ws::service::ListenerSpec> listeners_;
  std::optional<ws::handler::http::HttpSettings> http_;
};

}  // namespace

int Main(int argc, char** argv, ws::handler::http::MwSelfTest selfTest) {
  Startup s(argc, argv, std::move(selfTest));
  // The steps in their order; what each starts stops in reverse.
  const Startup::Step steps[] = {
      &Startup::Modules,                  // method tables, the web sets' key events
      &Startup::CommandLine,              // 1.
      &Startup::Configuration,            // 2.-3. wsConfig.json, the debug switch
      &Startup::LogFile,                  // 4.
      &Startup::ProcessSettings,          // 5. library path, remote clients
      &Startup::Environments,             // 6. keys, seal sources, notifications
      &Startup::DriversAndThreads,        // 7. driver load, I/O threads, terminal client
      &Startup::DialogsAndNotifications,  // 8.-11. beside the steps that follow
      &Startup::ServerPools,              // 12.-14.
      &Startup::Methods,                  // 15. the methods' environment
      &Startup::Listeners,                // 16.-17. settings, listeners, terminal start
      &Startup::Serve,                    // 18. the services
  };
  for (auto step : steps) {
    if (auto code = (s.*step)()) return s.Ended(*code);
  }
  return s.WaitAndStop();
}

}  // namespace mw::main
