#include "mwservice/common/notification/native/native.h"

#include <unistd.h>

#include "mwservice/common/log.h"
#include "mwservice/common/ui/common_dialog.h"

namespace mw::common::notification::native {
namespace {

constexpr const char* kTag = "NotificationQueue";

int64_t WholeSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Whether the window of one message is still open; the show-time timer closes it only then.
struct WindowState {
  std::mutex mu;
  bool open = true;
};

}  // namespace

Status NotificationQueue::Push(Message m) {
  std::unique_lock lock(mu_);
  auto& q = m.Option.Priority == PriorityHigh ? high_ : low_;
  cv_.wait(lock, [&] { return closed_ || q.size() < kCapacity; });
  if (closed_) return Fail("通知队列已关闭");
  q.push_back(std::move(m));
  cv_.notify_all();
  return {};
}

std::optional<std::pair<Message, bool>> NotificationQueue::Take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !high_.empty() || !low_.empty(); });
  if (closed_) return std::nullopt;
  const bool high = !high_.empty();
  auto& q = high ? high_ : low_;
  std::pair<Message, bool> out{std::move(q.front()), high};
  q.pop_front();
  cv_.notify_all();  // room for a waiting sender
  return out;
}

void NotificationQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  high_.clear();
  low_.clear();
  cv_.notify_all();
}

NotificationNative::NotificationNative(std::shared_ptr<Timers> timers)
    : timers_(std::move(timers)) {
  for (Served* s : {&notificationQueue_, &messageQueue_}) {
    s->task = std::thread([this, s] { RunQueue(*s); });
  }
}

NotificationNative::~NotificationNative() { Stop(); }

Status NotificationNative::TextMessage(const std::string& title,
                                       const notification::TextMessage& text,
                                       const std::vector<Action>& actions,
                                       const MessageOption& option) {
  Message m;
  m.Title = title;
  m.TextMessage = text;
  m.Actions = actions;
  m.Option = option;
  m.CreateTime = timers_->Now();
  return Push(std::move(m));
}

Status NotificationNative::Push(Message m) {
  Served* s = nullptr;
  if (m.Option.Group == GroupNotification) {
    s = &notificationQueue_;
  } else if (m.Option.Group == GroupMessage) {
    s = &messageQueue_;
  } else {
    return Fail("不支持的消息组");
  }
  if (m.Option.Priority != PriorityHigh && m.Option.Priority != PriorityLow) {
    return Fail("不支持的优先级");
  }
  return s->queue.Push(std::move(m));
}

void NotificationNative::Stop() {
  {
    std::lock_guard lock(stopMu_);
    if (stopped_) return;
    stopped_ = true;
  }
  for (Served* s : {&notificationQueue_, &messageQueue_}) s->queue.Close();
  // A window being opened right now may register after a close: close until its task ends.
  for (Served* s : {&notificationQueue_, &messageQueue_}) {
    const std::string id = std::to_string(s->group);
    for (;;) {
      if (auto dialog = ui::CurrentDialog()) (void)dialog->CloseNotification(id);
      std::unique_lock lock(s->mu);
      if (s->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return s->done; })) break;
    }
    s->task.join();
  }
}

void NotificationNative::RunQueue(Served& s) {
  while (auto next = s.queue.Take()) {
    const auto& [m, high] = *next;
    const char* level = high ? " High " : " Low ";
    LogDebug(kTag, "RunQueue " + s.queue.Name() + level + "Get Message " + m.Title);
    {
      std::lock_guard lock(stopMu_);
      if (stopped_) break;
    }
    ShowWindow(m, s.group);
    LogDebug(kTag, "RunQueue " + s.queue.Name() + level + "Close Message " + m.Title);
  }
  std::lock_guard lock(s.mu);
  s.done = true;
  s.cv.notify_all();
}

void NotificationNative::ShowWindow(const Message& m, int32_t group) {
  if (m.Option.AliveTime != 0 &&
      WholeSeconds(timers_->Now()) > WholeSeconds(m.CreateTime) + m.Option.AliveTime) {
    LogInfo(kTag, "message (" + m.Title + ") time out");
    return;
  }
  auto dialog = ui::CurrentDialog();
  if (!dialog) return;
  const std::string id = std::to_string(group);

  std::string imagePath;
  if (m.ImageMessage) {
    auto path = downloadImage(m.ImageMessage->ImageUrl, m.ImageMessage->Type);
    if (!path) {
      common::LogError("NotificationQueue ShowWindow downloadImage", path.error());
      return;
    }
    imagePath = *path;
  }

  // The timer starts once the window is about to open (a slow download takes none of its
  // time), and closes only this message's window: once the window has ended, it is marked
  // closed under the lock that the timer holds while it closes, and the timer is gone
  // before the next message of the group can open its window under the same id.
  auto state = std::make_shared<WindowState>();
  auto timer = timers_->After(m.Option.ShowTime, [state, dialog, id] {
    std::lock_guard lock(state->mu);
    if (state->open) (void)dialog->CloseNotification(id);
  });

  Status shown;
  if (m.ImageMessage) {
    ui::ImageNotification n;
    n.ImagePath = imagePath;
    n.ImageWidth = m.ImageMessage->Width;
    n.ImageHeight = m.ImageMessage->Height;
    shown = dialog->ShowImageNotification(id, m.Title, n, m.Actions);
  } else {
    ui::TextNotification n;
    if (m.TextMessage) {
      n.Message = m.TextMessage->Message;
      n.Width = m.TextMessage->Width;
      n.Height = m.TextMessage->Height;
    }
    shown = dialog->ShowNotification(id, m.Title, n, m.Actions);
  }
  {
    std::lock_guard lock(state->mu);
    state->open = false;
  }
  timer.reset();
  if (!shown) common::LogError("NotificationQueue ShowWindow", shown.error());
  if (!imagePath.empty()) ::unlink(imagePath.c_str());
}

namespace {

std::mutex& CurrentMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

std::shared_ptr<NotificationNative>& Current() {
  static auto* n = new std::shared_ptr<NotificationNative>();
  return *n;
}

std::shared_ptr<NotificationNative> GetCurrent() {
  std::lock_guard lock(CurrentMu());
  return Current();
}

}  // namespace

void StartNotificationNative(std::shared_ptr<Timers> timers) {
  auto n = std::make_shared<NotificationNative>(std::move(timers));
  std::shared_ptr<NotificationNative> old;
  {
    std::lock_guard lock(CurrentMu());
    old = std::exchange(Current(), std::move(n));
  }
  if (old) old->Stop();
}

void StopNotificationNative() {
  std::shared_ptr<NotificationNative> old;
  {
    std::lock_guard lock(CurrentMu());
    old = std::exchange(Current(), nullptr);
  }
  if (old) old->Stop();
}

Status SendTextMessage(const std::string& title, const notification::TextMessage& text,
                       const std::vector<Action>& actions, const MessageOption& option) {
  auto n = GetCurrent();
  if (!n) return Fail("通知队列未启动");
  return n->TextMessage(title, text, actions, option);
}

}  // namespace mw::common::notification::native
