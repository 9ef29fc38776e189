#pragma once
// The pictures of the screen share: a capturer of the PC's displays (the X display for real, a
// test's own otherwise) and one shot of a display's area, scaled to the terminal's 1280 x 720
// and encoded.

#include <memory>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/pmr3/connect/handler/lanczos.h"

namespace mw::pmr3::connect::handler {

inline constexpr const char* kErrImageType = "不支持的图像格式";
inline constexpr const char* kErrImageEncode = "图像编码失败";
inline constexpr int kShareWidth = 1280;
inline constexpr int kShareHeight = 720;

// An area of the screen, right and bottom excluded.
struct DisplayRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const DisplayRect&) const = default;
};
// "(left,top)-(right,bottom)", as the debug lines show it.
std::string RectText(const DisplayRect& r);

class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;
  // Where display n lies on the screen; 0 is the first display.
  virtual Result<DisplayRect> Bounds(int display) = 0;
  // The pixels of an area, without the pointer.
  virtual Result<RgbaImage> CaptureRect(const DisplayRect& rect) = 0;
};

// The X display in DISPLAY, connected on first use and kept; display n is the n-th monitor
// XRandR lists.
std::shared_ptr<ScreenCapturer> MakeX11Capturer();

// "png" at stb's default compression or "jpeg" at quality; any other type is kErrImageType.
Result<std::string> EncodeImage(const RgbaImage& image, const std::string& type, int quality);

// rect captured, scaled to 1280 x 720 and encoded; a failure is logged under "screenShot".
Result<std::string> ScreenShot(ScreenCapturer& capturer, const DisplayRect& rect,
                               const std::string& type, int quality);

}  // namespace mw::pmr3::connect::handler
