#pragma once
// The Xvfb test's screen: a window over all of it painted in blocks of colour, the pointer (a
// solid red cursor) inside the first monitor, and that monitor set through XRandR where the
// server has it. Plain Xlib calls, kept apart from the test's headers: Xlib's macros clash
// with them.

namespace mw::pmr3::connect::handler::xvfb {

inline constexpr int kMonitorX = 100, kMonitorY = 50, kMonitorW = 800, kMonitorH = 600;
inline constexpr int kPointerX = kMonitorX + 400, kPointerY = kMonitorY + 300;

struct Rgb {
  int r, g, b;
};
// The colour painted at screen point (x, y).
Rgb PatternAt(int x, int y);

class ScreenPattern {
 public:
  ScreenPattern();
  ~ScreenPattern();
  ScreenPattern(const ScreenPattern&) = delete;
  ScreenPattern& operator=(const ScreenPattern&) = delete;
  bool Ok() const { return display_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Whether the first monitor was set (the server has XRandR).
  bool MonitorSet() const { return monitorSet_; }

 private:
  void* display_ = nullptr;
  int width_ = 0, height_ = 0;
  bool monitorSet_ = false;
};

}  // namespace mw::pmr3::connect::handler::xvfb
