// Under Xvfb (xvfb-run): the X11 capturer finds display 0 (the first XRandR monitor, else the
// whole screen) and reads the painted pattern without the pointer.

#include <gtest/gtest.h>

#include <cstdlib>

#include "mwservice/pmr3/connect/handler/screen_capture.h"
#include "mwservice/pmr3/connect/handler/xvfb/screen_pattern_test_support.h"
#include "platform/screen/x11_screen.h"

namespace mw::pmr3::connect::handler::xvfb {
namespace {

// Pixels of the picture that differ from the pattern at the rectangle's place.
size_t Differences(const RgbaImage& p, const DisplayRect& at) {
  size_t wrong = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
      const Rgb want = PatternAt(at.left + x, at.top + y);
      if (px[0] != want.r || px[1] != want.g || px[2] != want.b || px[3] != 255) ++wrong;
    }
  }
  return wrong;
}

TEST(X11Capturer, ReadsTheFirstMonitorWithoutThePointer) {
  ScreenPattern pattern;
  ASSERT_TRUE(pattern.Ok()) << "no display: run under xvfb-run";
  const bool randr = std::getenv("MW_XVFB_NO_RANDR") == nullptr;
  ASSERT_EQ(pattern.MonitorSet(), randr);

  auto capturer = MakeX11Capturer();
  auto rect = capturer->Bounds(0);
  ASSERT_TRUE(rect) << rect.error();
  const DisplayRect want =
      randr ? DisplayRect{kMonitorX, kMonitorY, kMonitorX + kMonitorW, kMonitorY + kMonitorH}
            : DisplayRect{0, 0, pattern.Width(), pattern.Height()};
  EXPECT_EQ(RectText(*rect), RectText(want));
  // XRandR lists the server's whole-screen monitor after the one set; nothing past it.
  EXPECT_EQ(capturer->Bounds(1).has_value(), randr);
  EXPECT_FALSE(capturer->Bounds(2));

  auto shot = capturer->CaptureRect(*rect);
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_EQ(shot->width, want.right - want.left);
  ASSERT_EQ(shot->height, want.bottom - want.top);
  // The red pointer stands at kPointerX, kPointerY: every pixel is the pattern's.
  EXPECT_EQ(Differences(*shot, *rect), 0u);

  // The same pixels through shared memory and through a plain image request.
  auto screen = platform::screen::X11Screen::Open();
  ASSERT_TRUE(screen) << screen.error();
  auto shm = (*screen)->GrabArea(want.left, want.top, 300, 200);
  ASSERT_TRUE(shm);
  EXPECT_TRUE((*screen)->LastGrabUsedShm());
  (*screen)->AllowShm(false);
  auto plain = (*screen)->GrabArea(want.left, want.top, 300, 200);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*screen)->LastGrabUsedShm());
  EXPECT_EQ(shm->rgba, plain->rgba);

  // The whole frame on the real display: a 1280 x 720 PNG.
  auto png = ScreenShot(*capturer, *rect, "png", 0);
  ASSERT_TRUE(png) << png.error();
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto be32 = [&](size_t at) {
    return static_cast<uint8_t>((*png)[at]) << 24 | static_cast<uint8_t>((*png)[at + 1]) << 16 |
           static_cast<uint8_t>((*png)[at + 2]) << 8 | static_cast<uint8_t>((*png)[at + 3]);
  };
  EXPECT_EQ(be32(16), kShareWidth);
  EXPECT_EQ(be32(20), kShareHeight);
}

}  // namespace
}  // namespace mw::pmr3::connect::handler::xvfb
