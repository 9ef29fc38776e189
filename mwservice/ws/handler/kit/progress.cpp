#include "mwservice/ws/handler/kit/progress.h"

#include <chrono>

namespace mw::ws::handler::kit {

namespace {

constexpr size_t kErrorQueue = 4;

SecondsClock ClockOf(const RequestContext& ctx, SecondsClock given) {
  if (given) return given;
  if (ctx.env && ctx.env->clock) return ctx.env->clock;
  return WallSeconds;
}

}  // namespace

WebsocketProgress::WebsocketProgress(const RequestContext& ctx, bool errorQueue, SecondsClock clock)
    : clock_(ClockOf(ctx, std::move(clock))), hasQueue_(errorQueue) {
  ctx_.connection = ctx.connection;
  ctx_.env = ctx.env;
  ctx_.name = ctx.name;
  ctx_.version = ctx.version;
  ctx_.header = ctx.header;
}

Status WebsocketProgress::OnStart(int64_t total) {
  total_ = total;
  return Send(0);
}

Status WebsocketProgress::OnProgress(int64_t current) {
  int64_t now = clock_();
  if (now == lastSecond_) return {};
  lastSecond_ = now;
  return Send(current);
}

Status WebsocketProgress::OnEnd() { return Send(total_); }

void WebsocketProgress::OnError(const Error& err) {
  if (!hasQueue_) return;
  {
    std::lock_guard lk(mu_);
    // The first errors tell what went wrong; a full queue keeps them.
    if (errors_.size() >= kErrorQueue) return;
    errors_.push_back(err);
  }
  if (ctx_.connection) ctx_.connection->Wake();
}

std::optional<Error> WebsocketProgress::PopError() {
  std::lock_guard lk(mu_);
  if (errors_.empty()) return std::nullopt;
  Error e = std::move(errors_.front());
  errors_.pop_front();
  return e;
}

Status WebsocketProgress::Send(int64_t current) {
  if (!ctx_.connection) return Fail(ws::kConnectionClosed);
  progressInfoReq body{total_, current};
  MW_TRY_ASSIGN(auto&& frame, ctx_.CreateProgressMessage(json::ToJson(body)));
  MW_TRY(ctx_.connection->WriteMessage(std::move(frame)));
  return ReadAnswer();
}

Status WebsocketProgress::ReadAnswer() {
  // A page that keeps its connection open without answering must not hold the call (and
  // the method table) for good.
  auto limit = ctx_.env ? ctx_.env->progressTimeout : kDefaultProgressTimeout;
  if (limit.count() <= 0) limit = kDefaultProgressTimeout;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Counted before the queue is looked at, so a post in between still ends the wait.
    uint64_t seen = ctx_.connection->WakeCount();
    if (auto e = PopError()) return Fail(*e);
    auto in = ctx_.connection->WaitInbound(seen, deadline);
    switch (in.kind) {
      case ws::Connection::Inbound::Closed:
        return Fail(ws::kConnectionClosed);
      case ws::Connection::Inbound::TimedOut:
        return Fail(kProgressTimedOut);
      case ws::Connection::Inbound::Woken:
        continue;
      case ws::Connection::Inbound::Frame:
        break;
    }
    MW_TRY_ASSIGN(auto&& body, ctx_.ReadProgressMessage(in.frame));
    progressInfoAct act;
    MW_TRY(json::Unmarshal(body, act));
    if (act.cancel) return Fail(kUserCancel);
    return {};
  }
}

Result<std::unique_ptr<WebsocketProgress>> StartProgressFile(const RequestContext& ctx,
                                                             std::istream& file,
                                                             SecondsClock clock) {
  file.clear();
  file.seekg(0, std::ios::end);
  auto end = file.tellg();
  file.seekg(0, std::ios::beg);
  if (end < 0 || !file) return Fail("无法获取文件大小");
  auto p = std::make_unique<WebsocketProgress>(ctx, true, std::move(clock));
  MW_TRY(p->OnStart(static_cast<int64_t>(end)));
  return p;
}

Result<std::unique_ptr<WebsocketProgress>> StartProgress(const RequestContext& ctx, int64_t total,
                                                         SecondsClock clock) {
  auto p = std::make_unique<WebsocketProgress>(ctx, false, std::move(clock));
  MW_TRY(p->OnStart(total));
  return p;
}

}  // namespace mw::ws::handler::kit
