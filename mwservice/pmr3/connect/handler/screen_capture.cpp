#include "mwservice/pmr3/connect/handler/screen_capture.h"

#include <stb/stb_image_write.h>

#include <mutex>

#include "mwservice/pmr3/config/log.h"
#include "platform/screen/x11_screen.h"

namespace mw::pmr3::connect::handler {
namespace {

class X11Capturer : public ScreenCapturer {
 public:
  Result<DisplayRect> Bounds(int display) override {
    std::lock_guard lock(mu_);
    MW_TRY_ASSIGN(auto* screen, Screen());
    auto r = screen->MonitorRect(display);
    if (!r) return Fail(r.error());
    return DisplayRect{r->left, r->top, r->right, r->bottom};
  }

  Result<RgbaImage> CaptureRect(const DisplayRect& rect) override {
    std::lock_guard lock(mu_);
    MW_TRY_ASSIGN(auto* screen, Screen());
    auto shot =
        screen->GrabArea(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (!shot) return Fail(shot.error());
    return RgbaImage{shot->width, shot->height, std::move(shot->rgba)};
  }

 private:
  // One connection for every share: an Xlib display is used by one thread at a time.
  Result<platform::screen::X11Screen*> Screen() {
    if (!screen_) {
      auto opened = platform::screen::X11Screen::Open();
      if (!opened) return Fail(opened.error());
      screen_ = std::move(*opened);
    }
    return screen_.get();
  }

  std::mutex mu_;
  std::unique_ptr<platform::screen::X11Screen> screen_;
};

void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

}  // namespace

std::string RectText(const DisplayRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

std::shared_ptr<ScreenCapturer> MakeX11Capturer() { return std::make_shared<X11Capturer>(); }

Result<std::string> EncodeImage(const RgbaImage& image, const std::string& type, int quality) {
  std::string out;
  int ok = 0;
  if (type == "png") {
    ok = stbi_write_png_to_func(Append, &out, image.width, image.height, 4, image.rgba.data(),
                                image.width * 4);
  } else if (type == "jpeg") {
    ok = stbi_write_jpg_to_func(Append, &out, image.width, image.height, 4, image.rgba.data(),
                                quality);
  } else {
    return Fail(kErrImageType);
  }
  if (!ok || out.empty()) return Fail(kErrImageEncode);
  return out;
}

Result<std::string> ScreenShot(ScreenCapturer& capturer, const DisplayRect& rect,
                               const std::string& type, int quality) {
  // The type is known before anything is read.
  if (type != "png" && type != "jpeg") {
    config::LogError("screenShot", Error::Text(kErrImageType));
    return Fail(kErrImageType);
  }
  auto grabbed = capturer.CaptureRect(rect);
  if (!grabbed) {
    config::LogError("screenShot CaptureRect", grabbed.error());
    return Fail(grabbed.error());
  }
  const RgbaImage scaled = ResizeLanczos3(*grabbed, kShareWidth, kShareHeight);
  auto encoded = EncodeImage(scaled, type, quality);
  if (!encoded)
    config::LogError(type == "png" ? "screenShot png.Encode" : "screenShot jpeg.Encode",
                     encoded.error());
  return encoded;
}

}  // namespace mw::pmr3::connect::handler
