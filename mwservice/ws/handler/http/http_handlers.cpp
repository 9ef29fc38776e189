#include "mwservice/ws/handler/http/http_handlers.h"

#include <memory>

#include "mwservice/ws/log.h"

namespace mw::ws::handler::http {

HttpSettings HttpSettingsFromConfig(const config::WsConfig& cfg, MwSelfTest selfTest) {
  HttpSettings s;
  s.selfTest = selfTest;
  s.disableRange = cfg.httpService.disableRange;
  s.allowedOrigins = cfg.allowedOrigins;
  s.mwPort = cfg.mwService.GetPort();
  return s;
}

bool AnswerPreflight(const HttpSettings& settings, const ws::HttpRequest& req, ws::HttpReply& reply,
                     const char* tag) {
  const auto& allowed = settings.allowedOrigins;
  if (!allowed) {
    reply.SetHeader("Access-Control-Allow-Origin", "*");
  } else {
    // Only a listed page may read the answer.
    std::string origin = req.Header("Origin");
    if (!origin.empty() && ws::OriginAllowed(allowed, origin)) {
      reply.SetHeader("Access-Control-Allow-Origin", origin);
    }
    reply.SetHeader("Vary", "Origin");
  }
  reply.SetHeader("Access-Control-Expose-Headers", "Accept-Ranges,Content-Length,Content-Range");
  reply.SetHeader("Access-Control-Allow-Headers", "Range");
  reply.SetHeader("Access-Control-Allow-Credentials", "true");
  reply.SetHeader("Access-Control-Allow-Private-Network", "true");
  if (req.method != "OPTIONS") return false;
  reply.Send(204, "");
  ws::LogDebug(tag, "url=" + req.path + ", method=" + req.method + ", response status=204");
  return true;
}

std::vector<ws::HttpRoute> HttpRoutes(HttpSettings settings) {
  auto s = std::make_shared<const HttpSettings>(std::move(settings));
  return {{"/view", [s](const ws::HttpRequest& req,
                        ws::HttpReply& reply) { FileViewHandler(*s, req, reply); }},
          {"/get_mw_status", [s](const ws::HttpRequest& req, ws::HttpReply& reply) {
             GetMwStatusHandler(*s, req, reply);
           }}};
}

std::vector<service::ListenerSpec> BuildHttpListeners(const config::WsConfig& cfg,
                                                      const HttpSettings& settings) {
  std::vector<service::ListenerSpec> out;
  const auto& h = cfg.httpService;
  if (!h.enable) return out;
  auto make = [settings](ws::IoPool& pool,
                         const ws::ServerOptions& o) -> Result<std::unique_ptr<ws::Server>> {
    MW_TRY_ASSIGN(auto&& s, ws::HttpServer::Listen(pool, o, HttpRoutes(settings)));
    return std::unique_ptr<ws::Server>(std::move(s));
  };
  service::ListenerSpec plain;
  plain.name = "StartHttp";
  plain.port = static_cast<uint16_t>(h.GetPort());
  plain.startLine = "httpSever(http) on http://localhost:" + std::to_string(h.GetPort());
  plain.makeServer = make;
  out.push_back(plain);
  if (h.tls) {
    service::ListenerSpec tls = plain;
    tls.name = "StartHttps";
    tls.port = static_cast<uint16_t>(h.GetTlsPort());
    tls.tls = true;
    tls.tlsConfig = h.tls;
    tls.startLine = "httpSever(https) on https://localhost:" + std::to_string(h.GetTlsPort());
    tls.retryTag = "ListenAndServeTLS";
    out.push_back(tls);
  }
  return out;
}

}  // namespace mw::ws::handler::http
