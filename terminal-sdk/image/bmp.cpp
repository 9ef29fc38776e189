#include "terminal-sdk/image/bmp.h"

#include <cstdlib>
#include <cstring>

#include "terminal-sdk/files/work_folder.h"

namespace sdk {
namespace {

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

size_t Stride(int64_t rowBytes) { return static_cast<size_t>((rowBytes + 3) / 4 * 4); }

// The two headers of a BMP: file size, pixel offset, width, height, bit count, image size.
void PutHeaders(std::string& b, uint32_t pixelOffset, int32_t width, int32_t height, uint16_t bits,
                uint32_t imageSize) {
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, pixelOffset);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  Put16(b, 26, 1);
  Put16(b, 28, bits);
  Put32(b, 34, imageSize);
}

}  // namespace

bool ConvertBmp24ToGray8(const std::string& source, const std::string& destination) {
  std::string src;
  if (!AppendFile(source, src)) return false;
  if (src.size() <= kBmpHeaders || src.compare(0, 2, "BM") != 0 || Le16(src, 28) != 24)
    return false;
  const int32_t width = static_cast<int32_t>(Le32(src, 18));
  const int32_t height = static_cast<int32_t>(Le32(src, 22));
  if (width <= 0 || height == 0) return false;
  // A top-down bitmap (negative height) keeps its row order and its sign.
  const int64_t rows = std::llabs(static_cast<int64_t>(height));
  const size_t srcStride = Stride(int64_t{width} * 3);
  const size_t dstStride = Stride(width);
  const uint64_t pixelOffset = Le32(src, 10);
  // Every row read must lie inside the file.
  if (pixelOffset + (rows - 1) * srcStride + uint64_t{3} * width > src.size()) return false;

  std::string dst(kGreyPixelOffset + rows * dstStride, '\0');
  PutHeaders(dst, kGreyPixelOffset, width, height, 8, static_cast<uint32_t>(rows * dstStride));
  std::memcpy(&dst[38], &src[38], 8);  // the two resolutions, as the source has them
  Put32(dst, 46, 256);
  for (int i = 0; i < 256; ++i) {
    const char v = static_cast<char>(i);
    dst[kBmpHeaders + 4 * i] = v;
    dst[kBmpHeaders + 4 * i + 1] = v;
    dst[kBmpHeaders + 4 * i + 2] = v;
  }
  for (int64_t y = 0; y < rows; ++y) {
    const unsigned char* row =
        reinterpret_cast<const unsigned char*>(src.data()) + pixelOffset + y * srcStride;
    for (int32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + 3 * x;
      const double grey = p[0] * 0.114 + p[1] * 0.587 + p[2] * 0.299;
      dst[kGreyPixelOffset + y * dstStride + x] = static_cast<char>(static_cast<int>(grey));
    }
  }
  return WriteWorkFile(destination, dst) == static_cast<long long>(dst.size());
}

std::optional<std::string> ReadBmpPixels32(const std::string& path) {
  std::string file;
  if (!AppendFile(path, file)) return std::nullopt;
  if (file.size() < kBmpHeaders || file.compare(0, 2, "BM") != 0 || Le16(file, 28) != 32)
    return std::nullopt;
  const int64_t width = static_cast<int32_t>(Le32(file, 18));
  const int64_t height = static_cast<int32_t>(Le32(file, 22));
  const uint64_t n = static_cast<uint64_t>(std::llabs(width * 4 * height));
  if (file.size() - kBmpHeaders < n) return std::nullopt;
  return file.substr(kBmpHeaders, n);
}

void BgraToBgrOnWhite(const uint8_t* source, uint8_t* dest, int width, int height) {
  const int64_t pixels = int64_t{width} * height;
  for (int64_t i = 0; i < pixels; ++i) {
    const uint8_t* s = source + 4 * i;
    uint8_t* d = dest + 3 * i;
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    if (!d[0] && !d[1] && !d[2]) d[0] = d[1] = d[2] = 255;
  }
}

void WriteBmp(const std::string& path, std::string_view pixels, int width, int height,
              int bitsPerPixel, int bytesPerPixel) {
  if (width < 0 || height < 0 || bytesPerPixel < 0) return;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
  if (pixels.size() < rowBytes * static_cast<size_t>(height)) return;
  const size_t stride = Stride(static_cast<int64_t>(rowBytes));
  std::string b(kBmpHeaders + stride * static_cast<size_t>(height), '\0');
  PutHeaders(b, kBmpHeaders, width, height, static_cast<uint16_t>(bitsPerPixel),
             static_cast<uint32_t>(stride * static_cast<size_t>(height)));
  for (int y = 0; y < height; ++y)
    std::memcpy(&b[kBmpHeaders + y * stride], pixels.data() + y * rowBytes, rowBytes);
  WriteWorkFile(path, b);
}

}  // namespace sdk
