#include "mwservice/ws/handler/webseal/webseal_env.h"

#include <utility>

#include "mwservice/middleware/event.h"
#include "mwservice/ws/handler/errors.h"

namespace mw::ws::handler::webseal {

namespace mid = middleware;

namespace {
constexpr mid::EventType kKeyEvents[] = {mid::EventDeviceInsert, mid::EventDeviceRemove};
}

std::shared_ptr<WebSealEnv> WebSealEnv::New(WebSealSettings settings) {
  std::shared_ptr<WebSealEnv> env(new WebSealEnv(std::move(settings)));
  env->cleaning_.Start();
  // The subscription holds the part weakly: a firing queued before it went finds nothing.
  std::weak_ptr<WebSealEnv> self = env;
  for (mid::EventType t : kKeyEvents) {
    mid::OnEvent(t, std::nullopt,
                 mid::EventCallback(env.get(), [self](mid::EventType, const mid::EventData&) {
                   auto s = self.lock();
                   if (s) s->cleaning_.Post([part = s.get()] { part->cleanSealCache(); });
                 }));
  }
  return env;
}

WebSealEnv::~WebSealEnv() {
  for (mid::EventType t : kKeyEvents) mid::RemoveEvent(t, mid::EventCallback(this, nullptr));
  cleaning_.Stop();
}

void WebSealEnv::cleanSealCache() {
  std::lock_guard lock(listMu_);
  seals_.clear();
}

Verification WebSealEnv::LastVerification() const {
  std::lock_guard lock(stateMu_);
  return verification_;
}

void WebSealEnv::SetVerification(std::optional<Error> outcome, std::string seal,
                                 std::optional<std::string> picture) {
  std::lock_guard lock(stateMu_);
  verification_.lastError = std::move(outcome);
  verification_.currentSeal = std::move(seal);
  if (picture) verification_.verifiedPic = std::move(*picture);
}

Result<std::optional<verifyAndShowSealWithResultRequest>> WebSealEnv::TakePiece(
    verifyAndShowSealWithResultRequest&& piece) {
  const uint64_t bound = settings_.maxPendingSize;
  std::lock_guard lock(stateMu_);
  std::optional<verifyAndShowSealWithResultRequest> joined;
  const SubPacketRequest header{piece.subPacketCnt, piece.curPacketIndex};
  auto done = DoSubPacket(
      header,
      [&]() -> Status {
        pending_.reset();
        if (piece.result.size() > bound) return Fail("分包数据超过上限");
        pending_ = std::move(piece);
        return {};
      },
      [&]() -> Status {
        if (!pending_) return Fail("请求分包操作未发送初始包");
        if (pending_->result.size() + piece.result.size() > bound) {
          return Fail("分包数据超过上限");
        }
        pending_->result += piece.result;
        return {};
      },
      [&]() -> Status {
        joined = std::move(pending_);
        pending_.reset();
        return {};
      });
  if (!done) {
    pending_.reset();
    return Fail(std::move(done).error());
  }
  return joined;
}

void WebSealEnv::DropUpload() {
  std::lock_guard lock(stateMu_);
  pending_.reset();
}

Result<WebSealEnv*> WebSeal(const RequestContext& ctx) {
  if (!ctx.env || !ctx.env->webseal) return Fail(WebError(ErrSealInit));
  return ctx.env->webseal.get();
}

}  // namespace mw::ws::handler::webseal
