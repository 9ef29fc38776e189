#include "platform/screen/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform::screen {
namespace {

// Xlib reports request errors through one process-wide handler whose default ends the
// process. Ours is set around each batch of requests and the host's put back after it.
std::mutex g_errorMu;
int g_errorCode = 0;

int RecordError(Display*, XErrorEvent* e) {
  if (g_errorCode == 0) g_errorCode = e->error_code;
  return 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d) : display_(d), lock_(g_errorMu) {
    XSync(display_, False);
    g_errorCode = 0;
    previous_ = XSetErrorHandler(RecordError);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  // Whether a request since the trap was set failed (waits for the server's answers).
  bool Failed() {
    XSync(display_, False);
    return g_errorCode != 0;
  }

 private:
  Display* display_;
  std::lock_guard<std::mutex> lock_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

int Shift(unsigned long mask) {
  if (!mask) return 0;
  int s = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// One colour channel of a visual: its mask, where it starts and its largest value, worked out
// once an image.
struct ChannelMask {
  explicit ChannelMask(unsigned long m) : mask(m), shift(Shift(m)), max(m >> Shift(m)) {}
  uint8_t Of(unsigned long pixel) const {
    if (!mask) return 0;
    const unsigned long v = (pixel & mask) >> shift;
    return static_cast<uint8_t>(max == 255 ? v : v * 255 / max);
  }
  unsigned long mask;
  int shift;
  unsigned long max;
};

// The image's pixels into out at (atX, atY).
void Copy(XImage* image, ScreenPixels& out, int atX, int atY) {
  const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  const ChannelMask red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  for (int y = 0; y < image->height; ++y) {
    uint8_t* row = out.rgba.data() + (static_cast<size_t>(atY + y) * out.width + atX) * 4;
    const char* src = image->data + static_cast<size_t>(y) * image->bytes_per_line;
    for (int x = 0; x < image->width; ++x) {
      unsigned long p;
      if (fast) {
        uint32_t v;
        std::memcpy(&v, src + 4 * x, 4);
        p = v;
      } else {
        p = XGetPixel(image, x, y);
      }
      row[4 * x] = red.Of(p);
      row[4 * x + 1] = green.Of(p);
      row[4 * x + 2] = blue.Of(p);
    }
  }
}

// Through a shared-memory image; false when the server or the system will not have it.
bool ShmGrab(Display* d, Drawable drawable, Visual* visual, int depth, int x, int y, int w, int h,
             ScreenPixels& out, int atX, int atY) {
  XShmSegmentInfo info{};
  XImage* image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info,
                                  static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (!image) return false;
  bool ok = false;
  info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height,
                      IPC_CREAT | 0600);
  if (info.shmid >= 0) {
    void* at = shmat(info.shmid, nullptr, 0);
    if (at != reinterpret_cast<void*>(-1)) {
      info.shmaddr = image->data = static_cast<char*>(at);
      info.readOnly = False;
      ErrorTrap trap(d);
      if (XShmAttach(d, &info) && !trap.Failed()) {
        ok = XShmGetImage(d, drawable, image, x, y, AllPlanes) && !trap.Failed();
        XShmDetach(d, &info);
        trap.Failed();
      }
      if (ok) Copy(image, out, atX, atY);
      shmdt(at);
    }
    shmctl(info.shmid, IPC_RMID, nullptr);
  }
  image->data = nullptr;
  XDestroyImage(image);
  return ok;
}

}  // namespace

tl::expected<std::unique_ptr<X11Screen>, std::string> X11Screen::Open() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return tl::unexpected(std::string("no X display to connect to"));
  return std::unique_ptr<X11Screen>(new X11Screen(d));
}

X11Screen::X11Screen(Display* display) : display_(display) {
  const int screen = DefaultScreen(display_);
  root_ = RootWindow(display_, screen);
  width_ = DisplayWidth(display_, screen);
  height_ = DisplayHeight(display_, screen);
  shmAvailable_ = XShmQueryExtension(display_);
}

X11Screen::~X11Screen() { XCloseDisplay(display_); }

tl::expected<ScreenRect, std::string> X11Screen::MonitorRect(int index) {
  if (index < 0) return tl::unexpected(std::string("no such monitor"));
  int opcode = 0, event = 0, error = 0, major = 0, minor = 0;
  // Asked of the server first: libXrandr keeps what it learns of a display without the
  // extension for ever. Monitors came with RandR 1.5.
  const bool randr = XQueryExtension(display_, "RANDR", &opcode, &event, &error) &&
                     XRRQueryExtension(display_, &event, &error) &&
                     XRRQueryVersion(display_, &major, &minor) &&
                     (major > 1 || (major == 1 && minor >= 5));
  int count = 0;
  XRRMonitorInfo* monitors = nullptr;
  if (randr) {
    ErrorTrap trap(display_);
    monitors = XRRGetMonitors(display_, root_, True, &count);
    if (trap.Failed()) count = 0;
  }
  if (count <= 0) {
    if (monitors) XRRFreeMonitors(monitors);
    if (index != 0) return tl::unexpected(std::string("no such monitor"));
    return ScreenRect{0, 0, width_, height_};
  }
  if (index >= count) {
    XRRFreeMonitors(monitors);
    return tl::unexpected(std::string("no such monitor"));
  }
  const XRRMonitorInfo& m = monitors[index];
  ScreenRect r{m.x, m.y, m.x + m.width, m.y + m.height};
  XRRFreeMonitors(monitors);
  return r;
}

tl::expected<ScreenPixels, std::string> X11Screen::Grab(unsigned long drawable, int x, int y, int w,
                                                        int h, int outW, int outH, int atX,
                                                        int atY) {
  ScreenPixels out;
  out.width = outW;
  out.height = outH;
  out.rgba.assign(static_cast<size_t>(outW) * outH * 4, 0);
  for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  lastShm_ = false;
  if (w <= 0 || h <= 0) return out;

  XWindowAttributes attrs{};
  {
    ErrorTrap trap(display_);
    if (!XGetWindowAttributes(display_, drawable, &attrs) || trap.Failed())
      return tl::unexpected(std::string("no such window"));
  }
  if (allowShm_ && shmAvailable_ &&
      ShmGrab(display_, drawable, attrs.visual, attrs.depth, x, y, w, h, out, atX, atY)) {
    lastShm_ = true;
    return out;
  }
  ErrorTrap trap(display_);
  XImage* image = XGetImage(display_, drawable, x, y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image || trap.Failed()) {
    if (image) XDestroyImage(image);
    return tl::unexpected(std::string("the screen could not be read"));
  }
  Copy(image, out, atX, atY);
  XDestroyImage(image);
  return out;
}

tl::expected<ScreenPixels, std::string> X11Screen::GrabArea(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return tl::unexpected(std::string("an empty area"));
  // Only what lies on the screen can be read.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
  return Grab(root_, x0, y0, x1 - x0, y1 - y0, w, h, x0 - x, y0 - y);
}

tl::expected<ScreenRect, std::string> X11Screen::WindowRect(unsigned long window) {
  ErrorTrap trap(display_);
  // The outer window is the ancestor just below the root: the frame, where there is one.
  Window outer = window;
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, outer, &root, &parent, &children, &count) || trap.Failed())
      return tl::unexpected(std::string("no such window"));
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    outer = parent;
  }
  XWindowAttributes attrs{};
  int x = 0, y = 0;
  Window child = 0;
  if (!XGetWindowAttributes(display_, outer, &attrs) ||
      !XTranslateCoordinates(display_, outer, root_, 0, 0, &x, &y, &child) || trap.Failed())
    return tl::unexpected(std::string("no such window"));
  // The border belongs to the outer edges too.
  x -= attrs.border_width;
  y -= attrs.border_width;
  return ScreenRect{x, y, x + attrs.width + 2 * attrs.border_width,
                    y + attrs.height + 2 * attrs.border_width};
}

tl::expected<ScreenPixels, std::string> X11Screen::GrabWindow(unsigned long window, int w, int h) {
  if (w <= 0 || h <= 0) return tl::unexpected(std::string("an empty area"));
  XWindowAttributes attrs{};
  int sx = 0, sy = 0;
  {
    ErrorTrap trap(display_);
    Window child = 0;
    if (!XGetWindowAttributes(display_, window, &attrs) ||
        !XTranslateCoordinates(display_, window, root_, 0, 0, &sx, &sy, &child) || trap.Failed())
      return tl::unexpected(std::string("no such window"));
  }
  if (attrs.map_state != IsViewable) return tl::unexpected(std::string("the window is not shown"));
  // What lies inside the window and on the screen, in the window's coordinates.
  const int x0 = std::max(0, -sx), y0 = std::max(0, -sy);
  const int x1 = std::min({w, attrs.width, width_ - sx});
  const int y1 = std::min({h, attrs.height, height_ - sy});
  return Grab(window, x0, y0, x1 - x0, y1 - y0, w, h, x0, y0);
}

tl::expected<CursorShot, std::string> X11Screen::Cursor() {
  int event = 0, error = 0;
  if (!XFixesQueryExtension(display_, &event, &error))
    return tl::unexpected(std::string("the display has no cursor images"));
  XFixesCursorImage* image = nullptr;
  {
    ErrorTrap trap(display_);
    // The server answers a client that has not told its version with an error.
    int major = 4, minor = 0;
    XFixesQueryVersion(display_, &major, &minor);
    image = XFixesGetCursorImage(display_);
    if (trap.Failed() && image) {
      XFree(image);
      image = nullptr;
    }
  }
  if (!image) return tl::unexpected(std::string("no cursor image"));
  CursorShot shot;
  shot.x = image->x;
  shot.y = image->y;
  shot.width = image->width;
  shot.height = image->height;
  shot.argb.resize(static_cast<size_t>(shot.width) * shot.height);
  // Xlib hands the 32-bit pixels over in longs.
  for (size_t i = 0; i < shot.argb.size(); ++i)
    shot.argb[i] = static_cast<uint32_t>(image->pixels[i]);
  XFree(image);
  return shot;
}

void DrawCursor(ScreenPixels& pixels, const CursorShot& cursor, int x, int y) {
  for (int cy = 0; cy < cursor.height; ++cy) {
    const int py = y + cy;
    if (py < 0 || py >= pixels.height) continue;
    for (int cx = 0; cx < cursor.width; ++cx) {
      const int px = x + cx;
      if (px < 0 || px >= pixels.width) continue;
      const uint32_t c = cursor.argb[static_cast<size_t>(cy) * cursor.width + cx];
      const uint32_t a = c >> 24;
      if (!a) continue;
      uint8_t* d = pixels.rgba.data() + (static_cast<size_t>(py) * pixels.width + px) * 4;
      const uint32_t src[3] = {c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF};
      for (int k = 0; k < 3; ++k)
        d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, src[k] + d[k] * (255 - a) / 255));
    }
  }
}

}  // namespace platform::screen
