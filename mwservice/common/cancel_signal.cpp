#include "mwservice/common/cancel_signal.h"

#include <utility>

namespace mw::common {
namespace {

thread_local std::shared_ptr<CancelSignal> current;

}  // namespace

uint64_t CancelSignal::OnCancel(Handler handler) {
  {
    std::lock_guard lock(mu_);
    if (!cancelled_) {
      const uint64_t id = ++next_;
      handlers_.emplace(id, std::move(handler));
      return id;
    }
  }
  handler();
  return 0;
}

void CancelSignal::Remove(uint64_t id) {
  std::lock_guard lock(mu_);
  handlers_.erase(id);
}

void CancelSignal::Cancel() {
  std::map<uint64_t, Handler> run;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    run.swap(handlers_);
  }
  for (auto& [id, handler] : run) handler();
}

bool CancelSignal::Cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

std::shared_ptr<CancelSignal> CurrentCancel() { return current; }

ScopedCancel::ScopedCancel(std::shared_ptr<CancelSignal> signal)
    : previous_(std::exchange(current, std::move(signal))) {}

ScopedCancel::~ScopedCancel() { current = std::move(previous_); }

CancelHook::CancelHook(std::shared_ptr<CancelSignal> signal, CancelSignal::Handler handler)
    : signal_(std::move(signal)) {
  if (signal_) id_ = signal_->OnCancel(std::move(handler));
}

CancelHook::~CancelHook() {
  if (signal_ && id_ != 0) signal_->Remove(id_);
}

}  // namespace mw::common
