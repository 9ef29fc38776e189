// Under Xvfb (xvfb-run): a window drawn with four coloured quarters and a cursor of one red
// square, photographed through the screen layer and as the mirroring JPEG, read back by Qt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>

#include "platform/screen/x11_screen.h"
#include "terminal-sdk/image/capture.h"
#include "terminal-sdk/image/xvfb/pattern_window_test_support.h"
#include "terminal-sdk/reply_dispatcher.h"
#include "testing/support/test_env.h"

namespace sdk {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The colour the window has at screen point (x, y), the cursor's square included.
Rgb Expected(int x, int y) {
  if (x >= kPointerX && x < kPointerX + kCursor && y >= kPointerY && y < kPointerY + kCursor)
    return kRed;
  return kQuarters[(y - kWinY) * 2 / kWinH][(x - kWinX) * 2 / kWinW];
}

::testing::AssertionResult Near(const QImage& image, int x, int y, Rgb want) {
  const QColor c(image.pixel(x, y));
  if (std::abs(c.red() - want.r) <= 40 && std::abs(c.green() - want.g) <= 40 &&
      std::abs(c.blue() - want.b) <= 40)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "at " << x << "," << y << ": " << c.red() << "," << c.green() << "," << c.blue()
         << " for " << want.r << "," << want.g << "," << want.b;
}

class CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window_ = new PatternWindow(); }
  static void TearDownTestSuite() { delete window_; }
  void SetUp() override {
    ASSERT_TRUE(window_->Ok()) << "no display: run under xvfb-run";
    ::chmod(dir_.c_str(), 0700);
  }
  QImage Jpeg(CaptureSettings& s) {
    fs::remove(path_);
    CaptureScreenToJpeg(s, path_);
    return QImage(QString::fromStdString(path_), "JPG");
  }

  static PatternWindow* window_;
  const std::string dir_ = mw::testing::support::MakeTestDir("sdkcapture-");
  const std::string path_ = dir_ + "/temp.jpg";
};
PatternWindow* CaptureTest::window_ = nullptr;

TEST_F(CaptureTest, TheScreenLayer) {
  auto screen = platform::screen::X11Screen::Open();
  ASSERT_TRUE(screen) << screen.error();
  platform::screen::X11Screen& x = **screen;
  EXPECT_EQ(x.Width(), 1280);
  EXPECT_EQ(x.Height(), 800);

  // The same pixels through shared memory and without it; black off the screen.
  auto shm = x.GrabArea(kWinX - 10, kWinY - 10, kWinW + 20, kWinH + 20);
  ASSERT_TRUE(shm) << shm.error();
  EXPECT_TRUE(x.LastGrabUsedShm());
  x.AllowShm(false);
  auto plain = x.GrabArea(kWinX - 10, kWinY - 10, kWinW + 20, kWinH + 20);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(x.LastGrabUsedShm());
  EXPECT_EQ(shm->rgba, plain->rgba);
  for (auto [px, py] : {std::pair{15, 15}, {170, 15}, {15, 150}, {300, 200}}) {
    const uint8_t* p = &plain->rgba[(static_cast<size_t>(py) * plain->width + px) * 4];
    const Rgb want = Expected(kWinX - 10 + px, kWinY - 10 + py);
    EXPECT_EQ(p[0], want.r) << px << "," << py;
    EXPECT_EQ(p[1], want.g) << px << "," << py;
    EXPECT_EQ(p[2], want.b) << px << "," << py;
  }
  x.AllowShm(true);
  auto edge = x.GrabArea(1270, 790, 20, 20);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->width, 20);
  EXPECT_EQ(edge->rgba[(15 * 20 + 15) * 4 + 3], 255);  // off the screen: opaque black
  EXPECT_EQ(edge->rgba[(15 * 20 + 15) * 4], 0);

  auto rect = x.WindowRect(window_->Id());
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ(rect->left, kWinX);
  EXPECT_EQ(rect->top, kWinY);
  EXPECT_EQ(rect->right, kWinX + kWinW);
  EXPECT_EQ(rect->bottom, kWinY + kWinH);
  auto win = x.GrabWindow(window_->Id(), kWinW + 10, kWinH);
  ASSERT_TRUE(win) << win.error();
  EXPECT_EQ(win->rgba[(10 * win->width + kWinW + 5) * 4 + 2], 0);  // beyond the window
  EXPECT_EQ(win->rgba[(10 * win->width + 10) * 4 + 1], 200);

  auto cursor = x.Cursor();
  ASSERT_TRUE(cursor) << cursor.error();
  EXPECT_EQ(cursor->x, kPointerX);
  EXPECT_EQ(cursor->y, kPointerY);
  ASSERT_EQ(cursor->width, kCursor);
  EXPECT_EQ(cursor->argb[0], 0xFFFF0000u);

  EXPECT_FALSE(x.WindowRect(0x7FFFFFF));  // no such window: an error, not the end
  EXPECT_FALSE(x.GrabWindow(0x7FFFFFF, 10, 10));
}

// Window mode: the window's own pixels, the cursor drawn 4 and 28 pixels up and left of where
// it is in the window, as the frame's offsets put it.
TEST_F(CaptureTest, WindowModeWithTheCursor) {
  CaptureSettings s;
  SetCaptureArea(s, 5, 5, 10, 10);  // not used for a window
  SetCaptureWindow(s, window_->Id());
  const QImage image = Jpeg(s);
  ASSERT_EQ(image.size(), QSize(kWinW, kWinH));
  const int cx = kPointerX - kWinX - 4, cy = kPointerY - kWinY - 28;  // (46, 32)
  EXPECT_TRUE(Near(image, cx + 8, cy + 8, kRed));
  EXPECT_TRUE(Near(image, cx - 6, cy + 8, kQuarters[0][0]));
  EXPECT_TRUE(Near(image, cx + 8, cy + kCursor + 6, kQuarters[0][0]));
  EXPECT_TRUE(Near(image, kWinW - 20, 20, kQuarters[0][1]));
  EXPECT_TRUE(Near(image, 20, kWinH - 20, kQuarters[1][0]));
  EXPECT_TRUE(Near(image, kWinW - 20, kWinH - 20, kQuarters[1][1]));
  EXPECT_EQ(s.left, 5);  // the edges stay as they were

  SetCaptureWindow(s, 0x7FFFFFF);
  Jpeg(s);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(CaptureTest, DesktopModeClampsItsEdges) {
  CaptureSettings s;
  QImage image = Jpeg(s);
  ASSERT_EQ(image.size(), QSize(1280, 800));
  EXPECT_EQ(s.right, 1280);
  EXPECT_EQ(s.bottom, 800);
  for (auto [x, y] : {std::pair{kPointerX + 8, kPointerY + 8},
                      {kWinX + 20, kWinY + 20},
                      {kWinX + kWinW - 20, kWinY + kWinH - 20}})
    EXPECT_TRUE(Near(image, x, y, Expected(x, y)));

  SetCaptureArea(s, 100, 50, 0, 0);
  image = Jpeg(s);
  ASSERT_EQ(image.size(), QSize(1180, 750));
  EXPECT_EQ(s.right, 1280);
  EXPECT_EQ(s.bottom, 800);
  EXPECT_TRUE(Near(image, kPointerX - 100 + 8, kPointerY - 50 + 8, kRed));
  EXPECT_TRUE(Near(image, kWinX - 100 + 20, kWinY - 50 + kWinH - 20, kQuarters[1][0]));

  // Past the screen: right and bottom come back to it, left and top beyond it to 0.
  SetCaptureArea(s, 1300, 900, 5000, 400);
  image = Jpeg(s);
  EXPECT_EQ(s.left, 0);
  EXPECT_EQ(s.top, 0);
  EXPECT_EQ(s.right, 1280);
  EXPECT_EQ(s.bottom, 400);
  EXPECT_EQ(image.size(), QSize(1280, 400));

  // Edges that leave nothing between them: no picture.
  SetCaptureArea(s, 600, 10, 500, 20);
  Jpeg(s);
  EXPECT_FALSE(fs::exists(path_));
}

// The terminal accepts mirroring: the screen goes to temp.jpg, and again at quality 20 to
// temp1.jpg, the frame a sender announces with its size.
TEST_F(CaptureTest, MirroringPreparesItsFrame) {
  mw::testing::support::ScopedEnv xdg("XDG_DATA_HOME", dir_);
  TerminalDevice device;
  ReplyDispatcher replies(device);
  SetCaptureArea(replies.Capture(), 0, 0, 640, 400);
  EXPECT_EQ(
      replies.RecvOrder(R"({"WYQ_StartScreenCapture":"1","order":3848,"type":"1"})", false, 0), 1);
  const QImage frame(QString::fromStdString(device.MirrorFramePath()), "JPG");
  ASSERT_EQ(frame.size(), QSize(640, 400));
  EXPECT_TRUE(Near(frame, kWinX + 20, kWinY + 20, kQuarters[0][0]));
  const auto size = fs::file_size(device.MirrorFramePath());
  EXPECT_LT(size, fs::file_size(device.MirrorCapturePath()));
  EXPECT_EQ(replies.MirrorAnnouncement(), "{\"size\":\"" + std::to_string(size) + "\"}");
}

}  // namespace
}  // namespace sdk
