#include "mwservice/client/mw/middleware_client.h"

namespace mw::client {

Result<DigestResponse> MiddlewareClient::Digest(const DigestRequest& request) {
  DigestResponse reply;
  if (auto st = helper_.Send("Digest", &request, reply); !st) return Fail(st.error());
  if (reply.ret != 0) return Fail(reply.msg);
  return reply;
}

}  // namespace mw::client
