#include "mwservice/ws/service/service.h"

#include <algorithm>

#include "mwservice/common/cancel_signal.h"
#include "mwservice/common/json.h"
#include "mwservice/common/monitor_log.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/log.h"
#include "mwservice/ws/service/device_check.h"
#include "platform/executable.h"

namespace mw::ws::service {
namespace {

// A relative certificate path is taken from the executable's folder.
Result<std::string> ResolvePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  MW_TRY_ASSIGN(auto&& dir, platform::ExecutableDir());
  return dir + "/" + path;
}

}  // namespace

ServiceSettings SettingsFromConfig(const config::WsConfig& cfg) {
  ServiceSettings s;
  s.enableReloadDevice = cfg.mwService.enableReloadDevice;
  s.enableCheckDeviceValid = cfg.mwService.enableCheckDeviceValid;
  s.delayConnectionClose = cfg.oldService.delayConnectionClose;
  s.maxMessageSize = cfg.mwService.GetMaxMessageSize();
  s.allowedOrigins = cfg.allowedOrigins;
  return s;
}

ws::SessionManager& MwSessions() {
  static ws::SessionManager m;
  return m;
}
ws::SessionManager& P11Sessions() {
  static ws::SessionManager m;
  return m;
}
ws::SessionManager& Pmr3Sessions() {
  static ws::SessionManager m;
  return m;
}

const ServiceSpec& Service(ServiceId id) {
  static const std::vector<ServiceSpec> specs = [] {
    auto& t = handler::Tables();
    return std::vector<ServiceSpec>{
        {ServiceId::Mw, "mw", "/middleware", &t.mw, &MwSessions(), false, true, false},
        {ServiceId::Seal, "seal", "/seal", &t.seal, nullptr, false, true, false},
        {ServiceId::Pmr3, "pmr3", "/pmr3", &t.pmr3, &Pmr3Sessions(), false, false, false},
        {ServiceId::P11, "p11", "/test", &t.p11, &P11Sessions(), true, true, true},
        {ServiceId::WebSeal, "webseal", "/test", &t.webseal, nullptr, true, true, false},
        {ServiceId::WebPdf, "webpdf", "/test", &t.webpdf, nullptr, true, true, false},
        {ServiceId::ConnectCom, "connectCom", "/test", &t.connectCom, nullptr, false, false, false},
    };
  }();
  return specs[static_cast<size_t>(id)];
}

namespace {

// A reply for the log whose members but ret and msg are secret: each of them shows as masked.
// Its object follows the frame's fields ("1|name|", and the header of protocol 2, which is an
// object too): the first "|{" from which the rest reads as one object.
std::string SecretReplyForLog(std::string_view reply) {
  size_t at = reply.find('|');
  if (at != std::string_view::npos) at = reply.find('|', at + 1);
  for (; at != std::string_view::npos; at = reply.find('|', at + 1)) {
    if (at + 1 >= reply.size() || reply[at + 1] != '{') continue;
    auto v = json::Parse(reply.substr(at + 1));
    if (!v || !v->is_object()) continue;
    for (auto& [key, value] : v->items()) {
      if (key != "ret" && key != "msg") value = "**********";
    }
    return std::string(reply.substr(0, at + 1)) + v->dump();
  }
  const size_t keep = std::min(reply.find('{'), reply.size());
  return std::string(reply.substr(0, keep)) + "**********";
}

// One frame of the loop: the call and its reply. false when the loop ends.
bool ServeFrame(const ServiceSpec& spec, const std::shared_ptr<handler::Environment>& env,
                const std::shared_ptr<ws::Connection>& c, std::string frame) {
  RequestLine(spec, frame).Write();
  handler::RequestContext ctx;
  ctx.connection = c;
  ctx.env = env;
  std::string reply;
  {
    // A dialog the call opens ends when the page goes.
    common::ScopedCancel pageEnd(c->EndSignal());
    reply = spec.table->HandleRequest(ctx, std::move(frame));
  }
  ws::FrameLine line = ReplyLine(spec, ctx.name, reply);
  if (auto st = c->WriteMessage(std::move(reply), std::move(ctx.replyHold)); !st) {
    ws::LogError(spec.tag + " WriteMessage ERROR", st.error());
    return !spec.leaveOnWriteError;
  }
  line.Write();
  return true;
}

}  // namespace

ws::FrameLine RequestLine(const ServiceSpec& spec, std::string_view frame) {
  return ws::FrameLine(spec.tag, "ReadMessage:", frame, &spec.table->SecretMembers());
}

ws::FrameLine ReplyLine(const ServiceSpec& spec, std::string_view method, std::string_view reply) {
  const auto& members = spec.table->SecretMembers();
  if (spec.table->IsSecretReply(method)) {
    return ws::FrameLine(spec.tag, "WriteMessage:", SecretReplyForLog(reply), &members);
  }
  return ws::FrameLine(spec.tag, "WriteMessage:", reply, &members);
}

struct ConnectionThreads::Loop {
  ConnectionThreads& threads;
  const ServiceSpec& spec;
  std::shared_ptr<ws::Connection> c;
  bool opened = false;
};

ConnectionThreads::~ConnectionThreads() { CloseAll(); }

void ConnectionThreads::Serve(const ServiceSpec& spec, const std::shared_ptr<ws::Connection>& c) {
  {
    std::lock_guard lk(mu_);
    if (closing_) {
      c->Close();
      return;
    }
    loops_[c.get()] = c;
    if (held_) {
      waiting_.emplace_back(&spec, c);
      return;
    }
  }
  StartLoop(spec, c);
}

void ConnectionThreads::Hold() {
  std::lock_guard lk(mu_);
  held_ = true;
}

void ConnectionThreads::Open() {
  std::vector<std::pair<const ServiceSpec*, std::shared_ptr<ws::Connection>>> waiting;
  {
    std::lock_guard lk(mu_);
    held_ = false;
    waiting.swap(waiting_);
  }
  for (auto& [spec, c] : waiting) StartLoop(*spec, c);
}

void ConnectionThreads::StartLoop(const ServiceSpec& spec,
                                  const std::shared_ptr<ws::Connection>& c) {
  // The loop holds its connection until it ends; the connection's ready handler holds the
  // loop until then too.
  auto loop = std::make_shared<Loop>(Loop{*this, spec, c});
  // The job holds a plain pointer, which std::function keeps in place (a shared_ptr capture
  // costs an allocation a frame): the ready handler holds the loop until Step's StopJobs,
  // and no job of the loop runs or waits after that.
  auto step = [loop] { loop->c->Run([l = loop.get()] { l->threads.Step(*l); }); };
  c->StartJobs(step);
  step();
}

void ConnectionThreads::Step(Loop& loop) {
  const ServiceSpec& spec = loop.spec;
  const auto& c = loop.c;
  if (!loop.opened) {
    loop.opened = true;
    if (spec.sessions) spec.sessions->AddConnection(c);
    if (spec.delayClose) c->SetDelayConnectionClose(settings_.delayConnectionClose);
    if (spec.checkDevice) CheckAndReloadDevice(settings_, spec.tag);
  }
  std::string frame;
  for (;;) {
    auto take = c->TakeMessage(frame);
    if (take == ws::Connection::Take::Idle) return;
    if (take == ws::Connection::Take::Closed) {
      ws::LogError(spec.tag + " ReadMessage ERROR", Error::Text(ws::kConnectionClosed));
      break;
    }
    if (!ServeFrame(spec, env_, c, std::move(frame))) break;
  }
  if (spec.sessions) spec.sessions->RemoveConnection(c);
  c->Close();
  // StopJobs may drop the loop's last holder: nothing of it is read after.
  std::shared_ptr<ws::Connection> ended = c;
  ended->StopJobs();
  std::lock_guard lk(mu_);
  loops_.erase(ended.get());
  endedCv_.notify_all();
}

void ConnectionThreads::CloseAll() {
  std::vector<std::shared_ptr<ws::Connection>> open;
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    // A held connection has no loop to end: it goes here.
    for (auto& [_, c] : waiting_) {
      loops_.erase(c.get());
      open.push_back(std::move(c));
    }
    waiting_.clear();
    for (auto& [_, weak] : loops_) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->Close();
  open.clear();
  std::unique_lock lk(mu_);
  endedCv_.wait(lk, [&] { return loops_.empty(); });
}

size_t ConnectionThreads::Running() {
  std::lock_guard lk(mu_);
  return loops_.size();
}

ws::Route MakeRoute(const ServiceSpec& spec, ConnectionThreads& threads) {
  return ws::Route{spec.path, [&spec, &threads](std::shared_ptr<ws::WsStream> stream) {
                     ws::ConnectionOptions opts = threads.Settings().connection;
                     if (spec.delayClose) {
                       opts.delayConnectionClose = threads.Settings().delayConnectionClose;
                     }
                     auto c = ws::Connection::InitConnection(std::move(stream), opts);
                     if (!c) return;
                     threads.Serve(spec, *c);
                   }};
}

std::vector<ListenerSpec> BuildListeners(const config::WsConfig& cfg) {
  std::vector<ListenerSpec> out;
  auto startLine = [](const std::string& svc, bool tls, int port, const std::string& path) {
    return "websocket(" + svc + (tls ? "-tls) on wss" : ") on ws") +
           "://localhost:" + std::to_string(port) + path;
  };
  auto add = [&](std::string name, ServiceId id, int port, bool tls,
                 const std::optional<config::TlsConfig>& section, const std::string& svc) {
    ListenerSpec l;
    l.name = std::move(name);
    l.service = id;
    l.port = static_cast<uint16_t>(port);
    l.tls = tls;
    l.tlsConfig = section;
    l.startLine = startLine(svc, tls, port, Service(id).path);
    l.failureAsInfo = id == ServiceId::Mw;
    out.push_back(std::move(l));
  };
  const auto& mw = cfg.mwService;
  add("StartNw", ServiceId::Mw, mw.GetPort(), false, std::nullopt, "mw");
  if (mw.mwTls) add("StartNwTls", ServiceId::Mw, mw.GetMwTlsPort(), true, mw.mwTls, "mw");
  if (mw.sealEnable) {
    add("StartSeal", ServiceId::Seal, mw.GetSealPort(), false, std::nullopt, "seal");
    if (mw.sealTls) {
      add("StartSealTls", ServiceId::Seal, mw.GetSealTlsPort(), true, mw.sealTls, "seal");
    }
  }
  if (mw.pmr3Enable) {
    add("StartPmr3", ServiceId::Pmr3, mw.GetPmr3Port(), false, std::nullopt, "pmr3");
    if (mw.pmr3Tls) {
      add("StartPmr3Tls", ServiceId::Pmr3, mw.GetPmr3TlsPort(), true, mw.pmr3Tls, "pmr3");
    }
  }
  const auto& old = cfg.oldService;
  struct Old {
    bool enable;
    const std::optional<config::TlsConfig>& tls;
    ServiceId id;
    const char* name;
    const char* svc;
    int port;
  };
  const Old olds[] = {
      {old.p11Service.enable, old.p11Service.tls, ServiceId::P11, "P11", "p11", 17212},
      {old.websealService.enable, old.websealService.tls, ServiceId::WebSeal, "WebSeal", "webseal",
       17211},
      {old.webpdfService.enable, old.webpdfService.tls, ServiceId::WebPdf, "WebPdf", "webpdf",
       17213},
      {old.connectCom.enable, old.connectCom.tls, ServiceId::ConnectCom, "ConnectCom", "connectCom",
       17215},
  };
  for (const auto& o : olds) {
    if (!o.enable) continue;
    add(std::string("Start") + o.name, o.id, o.port, false, std::nullopt, o.svc);
    if (o.tls) add(std::string("Start") + o.name + "Tls", o.id, o.port + 100, true, o.tls, o.svc);
  }
  return out;
}

Listener::Listener(ListenerSpec spec, ws::IoPool& pool, ConnectionThreads& threads,
                   std::chrono::milliseconds retryDelay)
    : spec_(std::move(spec)), pool_(pool), threads_(threads), retryDelay_(retryDelay) {}

Listener::~Listener() { Stop(); }

uint16_t Listener::BoundPort() const {
  std::lock_guard lk(mu_);
  return port_;
}

void Listener::Stop() {
  std::lock_guard lk(mu_);
  stopped_ = true;
  if (current_) current_->Stop();
  cv_.notify_all();
}

Status Listener::Run() {
  if (spec_.tls && !spec_.tlsConfig) return {};
  if (spec_.logInfo) {
    spec_.logInfo(spec_.startLine);
  } else {
    ws::LogInfo(spec_.startLine);
  }
  const ServiceSpec& svc = Service(spec_.service);
  ws::ServerOptions opts;
  opts.port = spec_.port;
  opts.maxMessageSize = threads_.Settings().maxMessageSize;
  opts.allowedOrigins = threads_.Settings().allowedOrigins;
  opts.name = spec_.makeServer ? spec_.name : svc.tag;
  if (spec_.tls) {
    auto cert = ResolvePath(spec_.tlsConfig->certFile);
    auto key = cert ? ResolvePath(spec_.tlsConfig->keyFile) : cert;
    if (!cert || !key) {
      const Error& err = (!cert ? cert : key).error();
      if (spec_.logInfo) {
        spec_.logInfo(spec_.name + " ERROR: " + err.message);
      } else {
        ws::LogInfo(spec_.name + " ERROR:", err);
      }
      return {};
    }
    opts.tls = ws::TlsFiles{*cert, *key};
  }
  bool bound = false;
  for (int n = 0;; ++n) {
    const std::string attempt =
        "127.0.0.1:" + std::to_string(spec_.port) + " retry times " + std::to_string(n);
    if (spec_.logInfo) {
      spec_.logInfo(spec_.retryTag + " " + attempt);
    } else {
      common::monitor::LogInfo(spec_.retryTag, attempt);
    }
    Status st;
    Result<std::unique_ptr<ws::Server>> server;
    if (spec_.makeServer) {
      server = spec_.makeServer(pool_, opts);
    } else {
      auto w = ws::WsServer::Listen(pool_, opts, {MakeRoute(svc, threads_)});
      if (w) {
        server = std::move(*w);
      } else {
        server = Fail(w.error());
      }
    }
    if (server) {
      bound = true;
      {
        std::lock_guard lk(mu_);
        if (stopped_) return {};
        current_ = server->get();
        port_ = (*server)->Port();
      }
      st = (*server)->Serve();
      std::lock_guard lk(mu_);
      current_ = nullptr;
      port_ = 0;
    } else {
      st = Fail(server.error());
    }
    {
      std::lock_guard lk(mu_);
      if (stopped_) return {};
    }
    Error err = st ? Error::Text("server closed") : st.error();
    if (spec_.failureAsInfo) {
      if (spec_.logInfo) {
        spec_.logInfo(spec_.retryTag + " ERROR: " + err.message);
      } else {
        ws::LogInfo(spec_.retryTag + " ERROR:", err);
      }
    } else if (spec_.logError) {
      spec_.logError(spec_.retryTag + " ERROR:", err);
    } else {
      ws::LogError(spec_.retryTag + " ERROR:", err);
    }
    if (n >= 5) {
      if (!bound && ws::IsListenFailure(err)) return Fail(err);
      return {};
    }
    std::unique_lock lk(mu_);
    if (cv_.wait_for(lk, retryDelay_, [&] { return stopped_; })) return {};
  }
}

}  // namespace mw::ws::service
