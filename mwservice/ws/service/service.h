#pragma once
// The websocket services: their listeners with the retries, the TLS twins, and the service
// loop that feeds each connection's frames, one at a time, to its method table.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/connection.h"
#include "mwservice/ws/handler/environment.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/log.h"
#include "mwservice/ws/service/device_check.h"
#include "mwservice/ws/session_manager.h"
#include "mwservice/ws/websocket.h"

namespace mw::ws::service {

// What start-up hands to the services' loops, which hold it from before any listener starts.
struct ServiceSettings {
  bool enableReloadDevice = false;
  bool enableCheckDeviceValid = false;
  int32_t delayConnectionClose = 0;  // seconds, the older services
  uint64_t maxMessageSize = ws::kDefaultMaxMessageSize;
  std::optional<std::vector<std::string>> allowedOrigins;
  ws::ConnectionOptions connection;
  // The key middleware's check of a new connection; none: nothing is checked.
  DeviceChecker* deviceChecker = nullptr;
};

// The settings of wsConfig.json; the device checker is start-up's to add.
ServiceSettings SettingsFromConfig(const config::WsConfig& cfg);

enum class ServiceId { Mw, Seal, Pmr3, P11, WebSeal, WebPdf, ConnectCom };

// One websocket service: its path, table and the steps around its service loop.
struct ServiceSpec {
  ServiceId id;
  std::string tag;   // "mw", "p11", ... in log lines
  std::string path;  // "/middleware", "/test", ...
  handler::HandlerMap* table = nullptr;
  ws::SessionManager* sessions = nullptr;  // listed while open, for event frames
  bool delayClose = false;                 // the older services' delayed close
  bool checkDevice = false;                // CheckAndReloadDevice before the first frame
  bool leaveOnWriteError = false;          // a reply that cannot be queued ends the loop
};

// The process's services on the process's method tables.
const ServiceSpec& Service(ServiceId id);

// The log lines of a frame a page sent and of the reply to a call of the method: the set's
// secret members masked, as the secret ones of every line; a reply the set declares secret
// shows its ret and msg alone.
ws::FrameLine RequestLine(const ServiceSpec& spec, std::string_view frame);
ws::FrameLine ReplyLine(const ServiceSpec& spec, std::string_view method, std::string_view reply);
ws::SessionManager& MwSessions();
ws::SessionManager& P11Sessions();
ws::SessionManager& Pmr3Sessions();

// The service loops of the connections. A loop holds no thread of its own: its steps run as
// jobs on its socket's I/O thread (WsStream::Run), one job at a time per connection, so the
// calls of a connection run one after another; a call that blocks holds only its own thread
// and connection. An idle connection costs no thread.
class ConnectionThreads {
 public:
  // Every call of the loops gets env; a service of no method that reads it may go without.
  explicit ConnectionThreads(std::shared_ptr<handler::Environment> env = nullptr,
                             ServiceSettings settings = {})
      : env_(std::move(env)), settings_(std::move(settings)) {}
  // Closes every connection and waits for their loops.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs the service loop of c, from the opening steps to Close; while held, once Open comes.
  void Serve(const ServiceSpec& spec, const std::shared_ptr<ws::Connection>& c);
  // From Hold to Open new connections are taken and upgraded, but their loops (and so their
  // first frames) wait: start-up installs what the calls need while its listeners open.
  void Hold();
  void Open();
  // Closes every connection and waits for its loop. A connection that opens later (its
  // upgrade ended after the listener stopped) is closed at once: its loop would need the I/O
  // threads, which stop next.
  void CloseAll();
  // The loops not yet ended.
  size_t Running();
  const ServiceSettings& Settings() const { return settings_; }

 private:
  struct Loop;
  void StartLoop(const ServiceSpec& spec, const std::shared_ptr<ws::Connection>& c);
  void Step(Loop& loop);

  const std::shared_ptr<handler::Environment> env_;
  const ServiceSettings settings_;
  std::mutex mu_;
  std::condition_variable endedCv_;
  bool closing_ = false;  // no new loops
  bool held_ = false;
  std::vector<std::pair<const ServiceSpec*, std::shared_ptr<ws::Connection>>> waiting_;
  std::map<ws::Connection*, std::weak_ptr<ws::Connection>> loops_;
};

// The route of a service: upgrade, Connection, service loop on the workers.
ws::Route MakeRoute(const ServiceSpec& spec, ConnectionThreads& threads);

struct ListenerSpec {
  std::string name;  // "StartNw", "StartNwTls", ...
  ServiceId service = ServiceId::Mw;
  uint16_t port = 0;
  bool tls = false;
  std::optional<config::TlsConfig> tlsConfig;  // a twin without its section ends at once
  std::string startLine;
  bool failureAsInfo = false;               // the mw listeners log attempt failures as info lines
  std::string retryTag = "ListenAndServe";  // of the retry and attempt-failure lines
  // Makes the server of one attempt; empty: the websocket server of the service.
  std::function<Result<std::unique_ptr<ws::Server>>(ws::IoPool&, const ws::ServerOptions&)>
      makeServer;
  // Where the listener's own lines go, so that a module's listener logs under its own tag.
  // logInfo gets the whole text after the tag; empty: the websocket and monitor loggers.
  std::function<void(const std::string& text)> logInfo;
  std::function<void(const std::string& where, const Error& err)> logError;
};

// The websocket listeners the configuration switches on, in the order they start.
std::vector<ListenerSpec> BuildListeners(const config::WsConfig& cfg);

// One listener procedure: up to six attempts to serve, a retry delay apart.
class Listener {
 public:
  Listener(ListenerSpec spec, ws::IoPool& pool, ConnectionThreads& threads,
           std::chrono::milliseconds retryDelay = std::chrono::seconds(1));
  ~Listener();
  // Returns when the listener has given up or was stopped: the last attempt's error when it
  // gave up without ever having bound its port (a start-up failure), nothing otherwise.
  Status Run();
  void Stop();
  // The port of the attempt that is serving, 0 while none is.
  uint16_t BoundPort() const;

 private:
  ListenerSpec spec_;
  ws::IoPool& pool_;
  ConnectionThreads& threads_;
  std::chrono::milliseconds retryDelay_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  ws::Server* current_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace mw::ws::service
