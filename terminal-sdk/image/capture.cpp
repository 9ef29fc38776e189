#include "terminal-sdk/image/capture.h"

#include "platform/screen/x11_screen.h"
#include "terminal-sdk/image/picture.h"

namespace sdk {
namespace {

// Where the window mode draws the cursor, from the window's outer top-left corner: the
// offsets of a frame's border and title bar.
constexpr int kCursorDx = 4;
constexpr int kCursorDy = 28;

void Save(platform::screen::ScreenPixels& pixels, const std::string& path) {
  Picture p;
  p.width = pixels.width;
  p.height = pixels.height;
  p.rgba = std::move(pixels.rgba);
  SavePicture(p, path, "image/jpeg");
}

}  // namespace

void SetCaptureArea(CaptureSettings& s, int left, int top, int right, int bottom) {
  std::lock_guard lk(s.mu);
  s.left = left;
  s.top = top;
  s.right = right;
  s.bottom = bottom;
}

void SetCaptureWindow(CaptureSettings& s, unsigned long window) {
  std::lock_guard lk(s.mu);
  s.window = window;
}

void CaptureScreenToJpeg(CaptureSettings& s, const std::string& path) {
  auto screen = platform::screen::X11Screen::Open();
  if (!screen) return;
  platform::screen::X11Screen& x = **screen;
  std::unique_lock lk(s.mu);
  if (s.window) {
    const unsigned long window = s.window;
    lk.unlock();
    auto rect = x.WindowRect(window);
    if (!rect) return;
    auto pixels = x.GrabWindow(window, rect->right - rect->left, rect->bottom - rect->top);
    if (!pixels) return;
    if (auto cursor = x.Cursor())
      platform::screen::DrawCursor(*pixels, *cursor, cursor->x - rect->left - kCursorDx,
                                   cursor->y - rect->top - kCursorDy);
    Save(*pixels, path);
    return;
  }
  const int width = x.Width(), height = x.Height();
  if (s.left <= 0) s.left = 0;
  if (s.top <= 0) s.top = 0;
  if (s.right <= 0) s.right = width;
  if (s.bottom <= 0) s.bottom = height;
  if (s.right >= width) s.right = width;
  if (s.bottom >= height) s.bottom = height;
  if (s.left > width) s.left = 0;
  if (s.top > height) s.top = 0;
  const int left = s.left, top = s.top, right = s.right, bottom = s.bottom;
  lk.unlock();
  auto pixels = x.GrabArea(left, top, right - left, bottom - top);
  if (!pixels) return;
  if (auto cursor = x.Cursor())
    platform::screen::DrawCursor(*pixels, *cursor, cursor->x - left, cursor->y - top);
  Save(*pixels, path);
}

}  // namespace sdk
