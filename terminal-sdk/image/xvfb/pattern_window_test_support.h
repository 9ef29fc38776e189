#pragma once
// The capture test's own window, drawn by plain Xlib calls (kept apart from the test's
// headers: Xlib's macros clash with them): four coloured quarters, and a cursor of one red
// square with the pointer on it.

namespace sdk::test {

inline constexpr int kWinX = 200, kWinY = 100, kWinW = 300, kWinH = 200;
inline constexpr int kPointerX = 250, kPointerY = 160;
inline constexpr int kCursor = 16;

struct Rgb {
  int r, g, b;
};
inline constexpr Rgb kQuarters[2][2] = {{{0, 200, 0}, {0, 0, 200}}, {{200, 200, 0}, {200, 0, 200}}};
inline constexpr Rgb kRed{255, 0, 0};

class PatternWindow {
 public:
  PatternWindow();
  ~PatternWindow();
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;
  bool Ok() const { return display_ != nullptr; }
  unsigned long Id() const { return window_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace sdk::test
