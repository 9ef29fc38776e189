#include "mwservice/ws/handler/p11/p11_env.h"

#include <utility>

namespace mw::ws::handler::p11 {

Result<std::optional<std::string>> PendingPieces::Add(std::string piece, bool first, bool last) {
  std::lock_guard lock(mu_);
  if (!first && text_.empty()) return Fail("请求分包操作未发送初始包");
  // What is kept never passes the limit.
  const uint64_t kept = first ? 0 : text_.size();
  if (piece.size() > limit_ - kept) {
    text_ = std::string();
    return Fail("分包数据超过上限");
  }
  if (first) {
    text_ = std::move(piece);
  } else {
    text_ += piece;
  }
  if (!last) return std::optional<std::string>();
  return std::optional<std::string>(std::exchange(text_, std::string()));
}

void PendingPieces::Clear() {
  std::lock_guard lock(mu_);
  text_ = std::string();
}

}  // namespace mw::ws::handler::p11
