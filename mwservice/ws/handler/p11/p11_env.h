#pragma once
// The p11 methods' part of the environment: what start-up reads from old-service p11-service
// and the one piece of state the signature methods share across connections, the pieces of
// SignLargeDataB64.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/ws/handler/environment.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

// The longest joined text of SignLargeDataB64 when the configuration names none.
inline constexpr uint64_t kDefaultMaxPendingSize = 256ull << 20;

// The pieces of the current SignLargeDataB64 sequence joined in arrival order: one text for
// the whole service, since older pages may send every piece on a connection of its own. A
// first piece replaces whatever is kept; a later one is refused when no sequence is open
// ("请求分包操作未发送初始包") or when the joined text would pass the limit ("分包数据超过上限"),
// and either refusal leaves nothing kept. The last piece takes the text out, so that a
// signature is never made twice over one sequence nor over a fragment.
class PendingPieces {
 public:
  explicit PendingPieces(uint64_t limit) : limit_(limit) {}

  // Adds the piece as said above; the joined text when it is the last, else nothing.
  Result<std::optional<std::string>> Add(std::string piece, bool first, bool last);
  // Drops what is kept (a call of the sequence failed).
  void Clear();

 private:
  const uint64_t limit_;
  std::mutex mu_;
  std::string text_;
};

struct P11Env {
  // limit: the bytes the joined pieces of SignLargeDataB64 may hold.
  explicit P11Env(uint64_t maxPendingSize = kDefaultMaxPendingSize) : pieces(maxPendingSize) {}

  PendingPieces pieces;
  // URL prefixes of the addresses the online administration methods may ask for approval;
  // none: every http(s) address (online_admin.h).
  std::optional<std::vector<std::string>> onlineAdminServers;
};

// The p11 part of the call's environment.
inline P11Env& P11(const RequestContext& ctx) { return *ctx.env->p11; }

}  // namespace mw::ws::handler::p11
