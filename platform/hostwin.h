#pragma once
// Host windows for the enrolment adapters: a window is a plain object whose address is its
// handle. It has a screen rectangle, a client origin, a visibility, a text and a message
// queue. Post appends to the queue; Send runs the window's handler at once on the calling
// thread. Every member may be used from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform::hostwin {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct Point {
  int x = 0, y = 0;
};

struct Message {
  uint32_t msg = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

class HostWindow {
 public:
  using Handler = std::function<intptr_t(uint32_t msg, uintptr_t wparam, intptr_t lparam)>;

  HostWindow() = default;
  explicit HostWindow(Rect screen, Point client_origin = {});
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  Rect ScreenRect() const;
  void SetScreenRect(Rect r);
  // The client area's top-left corner in screen coordinates.
  Point ClientOrigin() const;
  void SetClientOrigin(Point p);
  bool Visible() const;
  void Show(bool visible);
  std::string Text() const;
  void SetText(std::string text);

  void Post(uint32_t msg, uintptr_t wparam = 0, intptr_t lparam = 0);
  // Runs the handler (0 without one).
  intptr_t Send(uint32_t msg, uintptr_t wparam = 0, intptr_t lparam = 0);
  void SetHandler(Handler handler);

  // The oldest queued message, waiting up to `timeout` for one.
  std::optional<Message> Take(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // Waits up to `timeout` for a queued message `msg` and removes it (and what came before).
  bool WaitFor(uint32_t msg, std::chrono::milliseconds timeout);
  size_t Pending() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Rect screen_;
  Point origin_;
  bool visible_ = false;
  std::string text_;
  std::deque<Message> queue_;
  Handler handler_;
};

}  // namespace platform::hostwin
