#include "mwservice/pmr3/connect/handler/xvfb/screen_pattern_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace mw::pmr3::connect::handler::xvfb {
namespace {

constexpr int kBlock = 50;
constexpr int kCursor = 16;

}  // namespace

Rgb PatternAt(int x, int y) {
  const int bx = x / kBlock, by = y / kBlock;
  return Rgb{(bx * 37 + 20) % 256, (by * 59 + 40) % 256, ((bx + by) * 23 + 60) % 256};
}

ScreenPattern::ScreenPattern() {
  Display* d = XOpenDisplay(nullptr);
  display_ = d;
  if (!d) return;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  width_ = DisplayWidth(d, screen);
  height_ = DisplayHeight(d, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = ExposureMask;
  const Window w = XCreateWindow(d, root, 0, 0, static_cast<unsigned>(width_),
                                 static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  // A red square for the pointer, which no capture may show.
  Pixmap bits = XCreatePixmap(d, w, kCursor, kCursor, 1);
  GC bitGc = XCreateGC(d, bits, 0, nullptr);
  XSetForeground(d, bitGc, 1);
  XFillRectangle(d, bits, bitGc, 0, 0, kCursor, kCursor);
  XColor fg{}, bg{};
  fg.red = 0xFFFF;
  fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
  XDefineCursor(d, w, XCreatePixmapCursor(d, bits, bits, &fg, &bg, 0, 0));
  XFreeGC(d, bitGc);
  XFreePixmap(d, bits);
  XMapWindow(d, w);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == Expose) break;
  }
  GC gc = XCreateGC(d, w, 0, nullptr);
  for (int y = 0; y < height_; y += kBlock) {
    for (int x = 0; x < width_; x += kBlock) {
      const Rgb c = PatternAt(x, y);
      XSetForeground(d, gc, static_cast<unsigned long>(c.r << 16 | c.g << 8 | c.b));
      XFillRectangle(d, w, gc, x, y, kBlock, kBlock);
    }
  }
  XFreeGC(d, gc);
  XWarpPointer(d, None, root, 0, 0, 0, 0, kPointerX, kPointerY);

  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(d, "RANDR", &opcode, &event, &error)) {
    // Listed before the server's own monitor of the whole screen.
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    m->name = XInternAtom(d, "first", False);
    m->x = kMonitorX;
    m->y = kMonitorY;
    m->width = kMonitorW;
    m->height = kMonitorH;
    m->mwidth = 200;
    m->mheight = 150;
    XRRSetMonitor(d, root, m);
    XRRFreeMonitors(m);
    monitorSet_ = true;
  }
  XSync(d, False);
}

ScreenPattern::~ScreenPattern() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace mw::pmr3::connect::handler::xvfb
