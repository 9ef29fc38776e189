#include "mwservice/client/mwapi/middleware_client.h"

#include "mwservice/common/log.h"
#include "mwservice/ws/log.h"

namespace mw::client::mwapi {

Result<DigestResponse> MiddlewareClient::Digest(const DigestRequest& request) {
  DigestResponse reply;
  MW_TRY(helper_.Send("Digest", &request, reply));
  if (reply.ret != 0) return Fail(reply.msg);
  return reply;
}

Status DigestSelfTest(const std::string& url, std::chrono::milliseconds wait) {
  constexpr const char* kTag = "GetMwStatusHandler";
  auto helper = WebSocketClientHelper::New(url, log::DebugEnabled(), wait);
  if (!helper) {
    ws::LogDebug(kTag, "new middleware client error: " + helper.error().message);
    return Fail(helper.error());
  }
  MiddlewareClient mw(**helper);
  auto digest = mw.Digest({"", "test data", "", ""});
  (*helper)->Close();
  if (!digest) {
    ws::LogDebug(kTag, "run digest on mw error: " + digest.error().message);
    return Fail(digest.error());
  }
  return {};
}

}  // namespace mw::client::mwapi
