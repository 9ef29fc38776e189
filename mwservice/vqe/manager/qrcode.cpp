#include <qrencode.h>

#include <memory>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/vqe/manager/manager.h"

#include <stb/stb_image_write.h>

namespace mw::vqe::manager {

namespace {

constexpr int kImageSize = 300;
constexpr int kQuietZone = 4;  // modules of white around the code, as readers expect

void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

Result<std::string> QrCodeImage(const std::string& content) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString8bit(content.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  if (!code) return Fail("生成二维码失败");
  const int modules = code->width + 2 * kQuietZone;
  // Each pixel takes the module under it, so the image is exactly 300 x 300 whatever the
  // code's size.
  std::vector<uint8_t> pixels(static_cast<size_t>(kImageSize) * kImageSize, 255);
  for (int y = 0; y < kImageSize; ++y) {
    int my = y * modules / kImageSize - kQuietZone;
    if (my < 0 || my >= code->width) continue;
    for (int x = 0; x < kImageSize; ++x) {
      int mx = x * modules / kImageSize - kQuietZone;
      if (mx < 0 || mx >= code->width) continue;
      if (code->data[my * code->width + mx] & 1)
        pixels[static_cast<size_t>(y) * kImageSize + x] = 0;
    }
  }
  std::string png;
  if (!stbi_write_png_to_func(Append, &png, kImageSize, kImageSize, 1, pixels.data(), kImageSize)) {
    return Fail("生成二维码失败");
  }
  return common::Base64Encode(png);
}

}  // namespace mw::vqe::manager
