#include "platform/hostwin.h"

namespace platform::hostwin {

HostWindow::HostWindow(Rect screen, Point client_origin) : screen_(screen), origin_(client_origin) {}

Rect HostWindow::ScreenRect() const {
  std::lock_guard lock(mu_);
  return screen_;
}

void HostWindow::SetScreenRect(Rect r) {
  std::lock_guard lock(mu_);
  screen_ = r;
}

Point HostWindow::ClientOrigin() const {
  std::lock_guard lock(mu_);
  return origin_;
}

void HostWindow::SetClientOrigin(Point p) {
  std::lock_guard lock(mu_);
  origin_ = p;
}

bool HostWindow::Visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

void HostWindow::Show(bool visible) {
  std::lock_guard lock(mu_);
  visible_ = visible;
}

std::string HostWindow::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void HostWindow::SetText(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
}

void HostWindow::Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back({msg, wparam, lparam});
  }
  cv_.notify_all();
}

intptr_t HostWindow::Send(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  return handler ? handler(msg, wparam, lparam) : 0;
}

void HostWindow::SetHandler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::optional<Message> HostWindow::Take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
  Message m = queue_.front();
  queue_.pop_front();
  return m;
}

bool HostWindow::WaitFor(uint32_t msg, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  for (;;) {
    while (!queue_.empty()) {
      Message m = queue_.front();
      queue_.pop_front();
      if (m.msg == msg) return true;
    }
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty()) return false;
  }
}

size_t HostWindow::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace platform::hostwin
