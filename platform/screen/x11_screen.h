#pragma once
// The screen of the X display in DISPLAY: its size and monitors (XRandR), pixels of an area of it
// or of one window, and the mouse cursor's image and position (XFixes). Pixels come through a
// shared-memory image (XShm) where the server takes one, else through a plain image request;
// the pointer is never part of them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

struct _XDisplay;

namespace platform::screen {

// Top-down rows of R, G, B, A (A 255).
struct ScreenPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The cursor as shown: its image in premultiplied A, R, G, B and the pointer's position.
struct CursorShot {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

class X11Screen {
 public:
  // Connects to the display DISPLAY names; an error when there is none.
  static tl::expected<std::unique_ptr<X11Screen>, std::string> Open();
  ~X11Screen();
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }

  // The index-th active monitor in the order XRandR lists them; without XRandR (or with no
  // monitor listed) the whole screen is the only one.
  tl::expected<ScreenRect, std::string> MonitorRect(int index);

  // w x h pixels of the screen from (x, y); black where the area lies off the screen.
  tl::expected<ScreenPixels, std::string> GrabArea(int x, int y, int w, int h);
  // The window's outer edges on the screen: those of its frame under a window manager.
  tl::expected<ScreenRect, std::string> WindowRect(unsigned long window);
  // w x h pixels of the window from its own (0, 0); black beyond the window and the screen.
  tl::expected<ScreenPixels, std::string> GrabWindow(unsigned long window, int w, int h);
  tl::expected<CursorShot, std::string> Cursor();

  // Whether grabs may use shared memory (on by default; tests compare both ways).
  void AllowShm(bool allow) { allowShm_ = allow; }
  // Whether the last grab went through shared memory.
  bool LastGrabUsedShm() const { return lastShm_; }

 private:
  explicit X11Screen(_XDisplay* display);
  tl::expected<ScreenPixels, std::string> Grab(unsigned long drawable, int x, int y, int w, int h,
                                               int outW, int outH, int atX, int atY);

  _XDisplay* display_;
  unsigned long root_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool shmAvailable_ = false;
  bool allowShm_ = true;
  bool lastShm_ = false;
};

// Draws the cursor image over the pixels with its top-left corner at (x, y).
void DrawCursor(ScreenPixels& pixels, const CursorShot& cursor, int x, int y);

}  // namespace platform::screen
