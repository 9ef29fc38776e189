#include "mwservice/common/json.h"
#include "mwservice/ws/handler/http/http_handlers.h"
#include "mwservice/ws/log.h"

namespace mw::ws::handler::http {
namespace {

constexpr const char* kTag = "GetMwStatusHandler";

struct StatusResponse {
  int32_t ret = 0;
  std::string msg;
  MW_JSON(StatusResponse, MW_F(ret), MW_F(msg))
};

void WriteResponse(ws::HttpReply& reply, const StatusResponse& r) {
  auto text = json::Marshal(r);
  reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
  reply.Send(200, text ? *text : R"({"ret":-1,"msg":""})");
}

void writeError(ws::HttpReply& reply, const Error& e) { WriteResponse(reply, {-1, e.message}); }
void writeSuccess(ws::HttpReply& reply) { WriteResponse(reply, {0, ""}); }

}  // namespace

void GetMwStatusHandler(const HttpSettings& settings, const ws::HttpRequest& req,
                        ws::HttpReply& reply) {
  if (AnswerPreflight(settings, req, reply, kTag)) return;
  std::string url = "ws://127.0.0.1:" + std::to_string(settings.mwPort) + "/middleware";
  MwSelfTest test = settings.selfTest;
  if (test == nullptr) return writeError(reply, Error::Text("no self-test installed"));
  if (auto st = test(url, settings.statusWait); !st) return writeError(reply, st.error());
  writeSuccess(reply);
}

}  // namespace mw::ws::handler::http
