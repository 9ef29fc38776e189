#include "mwservice/vqe/manager/flow.h"

#include <charconv>

#include "mwservice/common/cancel_signal.h"
#include "mwservice/common/ui/common_dialog.h"
#include "mwservice/crypto/random.h"
#include "mwservice/vqe/manager/manager.h"
#include "platform/private_folder.h"

namespace mw::vqe::manager {

namespace {

constexpr auto kWaitForNumber = std::chrono::seconds(1);
constexpr auto kPollInterval = std::chrono::seconds(2);
constexpr auto kCloseRetry = std::chrono::milliseconds(200);

constexpr const char* kLapsed = "移动证书订单已失效，请重新发起";
constexpr const char* kExpired = "等待移动证书确认超时";

std::string RandomId() {
  uint64_t n = 0;
  if (auto b = crypto::RandomBytes(sizeof n); b && b->size() == sizeof n) {
    for (uint8_t c : *b) n = (n << 8) | c;
  } else {
    // The CSPRNG never fails on a working system; the platform's draw is the same source.
    n = (static_cast<uint64_t>(platform::RandomUint31()) << 32) | platform::RandomUint31();
  }
  return std::to_string(n & 0x7FFFFFFFFFFFFFFFull);
}

// The flow as the page's end signal sees it: a handler that runs when the flow has returned
// finds no flow.
struct PageLink {
  explicit PageLink(Flow* f) : flow(f) {}
  std::mutex mu;
  Flow* flow;
  void End() {
    std::lock_guard lk(mu);
    if (flow) flow->EndWith(Error::Text(common::kCancelled));
  }
  void Detach() {
    std::lock_guard lk(mu);
    flow = nullptr;
  }
};

}  // namespace

int32_t LifetimeSeconds(const std::string& text) {
  int32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) {
    return kDefaultQrCodeTimeOut;
  }
  return v;
}

Flow::Flow(std::string serviceNo, int32_t lifetimeSeconds, bool dialogShown)
    : id_(RandomId()),
      dialogOpen_(dialogShown),
      dialogDone_(!dialogShown),
      serviceNo_(std::move(serviceNo)),
      orderEnd_(Clock::now() + std::chrono::seconds(lifetimeSeconds)) {}

Flow::~Flow() = default;

void Flow::Put(Report r) {
  std::lock_guard lk(mu_);
  if (reports_.size() < 2) reports_.push_back(std::move(r));
  cv_.notify_all();
}

bool Flow::Complete() {
  std::lock_guard lk(mu_);
  bool was = completed_;
  completed_ = true;
  cv_.notify_all();
  return !was;
}

bool Flow::Completed() const {
  std::lock_guard lk(mu_);
  return completed_;
}

void Flow::SetOrder(std::string serviceNo, int32_t lifetimeSeconds) {
  std::lock_guard lk(mu_);
  serviceNo_ = std::move(serviceNo);
  orderEnd_ = Clock::now() + std::chrono::seconds(lifetimeSeconds);
  cv_.notify_all();
}

void Flow::DialogEnded() {
  std::lock_guard lk(mu_);
  dialogOpen_ = false;
  dialogDone_ = true;
  cv_.notify_all();
}

void Flow::EndWith(Error err) {
  std::lock_guard lk(mu_);
  EndLocked(std::move(err));
}

void Flow::EndLocked(Error err) {
  completed_ = true;
  if (reports_.size() < 2) reports_.push_back(Report{.Err = std::move(err)});
  cv_.notify_all();
}

void Flow::Poller(const std::function<Poll(const std::string&, Report&)>& poll) {
  std::unique_lock lk(mu_);
  auto fail = [&](const char* text) { EndLocked(Error::Text(text)); };
  for (;;) {
    while (!completed_ && serviceNo_.empty()) {
      // A lapsed order with no dialog left to ask for a new one: nothing would ever end it.
      if (!dialogOpen_) return fail(kLapsed);
      cv_.wait_for(lk, kWaitForNumber);
    }
    if (completed_) return;
    // Only the poll is left: the person can no longer cancel, so the order's lifetime ends it.
    if (!dialogOpen_ && Clock::now() >= orderEnd_) return fail(kExpired);
    std::string no = serviceNo_;
    lk.unlock();
    Report r;
    Poll p = poll(no, r);
    lk.lock();
    if (completed_) return;
    if (p == Poll::Reported) {
      completed_ = true;
      if (reports_.size() < 2) reports_.push_back(std::move(r));
      cv_.notify_all();
      return;
    }
    if (p == Poll::Lapsed) {
      if (serviceNo_ == no) serviceNo_.clear();
      continue;
    }
    auto until = Clock::now() + kPollInterval;
    if (!dialogOpen_ && orderEnd_ < until) until = orderEnd_;
    cv_.wait_until(lk, until, [&] { return completed_; });
  }
}

Report Flow::Run(std::function<void()> dialogTask,
                 std::function<Poll(const std::string&, Report&)> poll) {
  const auto page = common::CurrentCancel();
  if (page && page->Cancelled()) return Report{.Err = Error::Text(common::kCancelled)};
  const auto link = std::make_shared<PageLink>(this);
  common::CancelHook onPageEnd(page, [link] { link->End(); });

  std::thread dialog;
  if (dialogTask) {
    dialog = std::thread([this, task = std::move(dialogTask)] {
      task();
      DialogEnded();
    });
  }
  std::thread poller([this, &poll] { Poller(poll); });

  Report first;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !reports_.empty(); });
    first = std::move(reports_.front());
    reports_.clear();
    completed_ = true;
    cv_.notify_all();
  }
  // The dialog may open only now, after a close meant for it: close until its task has ended.
  auto dlg = common::ui::CurrentDialog();
  for (;;) {
    if (dlg) (void)dlg->CloseConfirm(id_);
    std::unique_lock lk(mu_);
    if (cv_.wait_for(lk, kCloseRetry, [&] { return dialogDone_; })) break;
  }
  poller.join();
  if (dialog.joinable()) dialog.join();
  link->Detach();
  std::lock_guard lk(mu_);
  reports_.clear();  // a late report goes with the queue
  return first;
}

}  // namespace mw::vqe::manager
