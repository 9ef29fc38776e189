#include "terminal-sdk/image/xvfb/pattern_window_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sdk::test {

PatternWindow::PatternWindow() {
  Display* display = XOpenDisplay(nullptr);
  display_ = display;
  if (!display) return;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = ExposureMask | StructureNotifyMask;
  window_ = XCreateWindow(display, root, kWinX, kWinY, kWinW, kWinH, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  // A cursor of one solid red square.
  Pixmap bits = XCreatePixmap(display, window_, kCursor, kCursor, 1);
  GC bitGc = XCreateGC(display, bits, 0, nullptr);
  XSetForeground(display, bitGc, 1);
  XFillRectangle(display, bits, bitGc, 0, 0, kCursor, kCursor);
  XColor fg{}, bg{};
  fg.red = 0xFFFF;
  fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
  Cursor cursor = XCreatePixmapCursor(display, bits, bits, &fg, &bg, 0, 0);
  XDefineCursor(display, window_, cursor);
  XFreeGC(display, bitGc);
  XFreePixmap(display, bits);
  XMapWindow(display, window_);
  for (XEvent e;;) {
    XNextEvent(display, &e);
    if (e.type == Expose) break;
  }
  GC gc = XCreateGC(display, window_, 0, nullptr);
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      const Rgb c = kQuarters[qy][qx];
      XSetForeground(display, gc, static_cast<unsigned long>(c.r << 16 | c.g << 8 | c.b));
      XFillRectangle(display, window_, gc, qx * kWinW / 2, qy * kWinH / 2, kWinW / 2, kWinH / 2);
    }
  }
  XFreeGC(display, gc);
  XWarpPointer(display, None, root, 0, 0, 0, 0, kPointerX, kPointerY);
  XSync(display, False);
}

PatternWindow::~PatternWindow() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace sdk::test
