#include "terminal-sdk/image/picture.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/image/bmp.h"

namespace sdk {
namespace {

constexpr const char* kEncoders[] = {"image/bmp", "image/jpeg", "image/png"};

void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

std::string Bmp32(const Picture& p) {
  // Bottom-up B, G, R, A rows: what ReadBmpPixels32 reads after the 54 header bytes.
  std::string pixels(static_cast<size_t>(p.width) * p.height * 4, '\0');
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* src = p.rgba.data() + static_cast<size_t>(p.height - 1 - y) * p.width * 4;
    char* dst = pixels.data() + static_cast<size_t>(y) * p.width * 4;
    for (int x = 0; x < p.width; ++x) {
      dst[4 * x] = static_cast<char>(src[4 * x + 2]);
      dst[4 * x + 1] = static_cast<char>(src[4 * x + 1]);
      dst[4 * x + 2] = static_cast<char>(src[4 * x]);
      dst[4 * x + 3] = static_cast<char>(src[4 * x + 3]);
    }
  }
  return pixels;
}

}  // namespace

std::optional<Picture> LoadPicture(const std::string& path) {
  std::string file;
  if (!AppendFile(path, file) || file.empty() || file.size() > INT_MAX) return std::nullopt;
  int w = 0, h = 0, comp = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> data(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()),
                            static_cast<int>(file.size()), &w, &h, &comp, 4),
      stbi_image_free);
  if (!data || w < 1 || h < 1) return std::nullopt;
  Picture p;
  p.width = w;
  p.height = h;
  p.rgba.assign(data.get(), data.get() + static_cast<size_t>(w) * h * 4);
  return p;
}

int FindEncoder(const std::string& mime) {
  for (size_t i = 0; i < std::size(kEncoders); ++i)
    if (mime == kEncoders[i]) return static_cast<int>(i);
  return -1;
}

bool SavePicture(const Picture& p, const std::string& path, const std::string& mime,
                 unsigned quality) {
  const int encoder = FindEncoder(mime);
  if (encoder < 0 || p.width < 1 || p.height < 1 ||
      p.rgba.size() < static_cast<size_t>(p.width) * p.height * 4)
    return false;
  if (encoder == 0) {
    WriteBmp(path, Bmp32(p), p.width, p.height, 32, 4);
    std::string back;
    return AppendFile(path, back) && back.size() == kBmpHeaders + p.rgba.size();
  }
  std::string out;
  int ok;
  if (encoder == 1) {
    const int q = static_cast<int>(std::clamp(quality, 1u, 100u));
    ok = stbi_write_jpg_to_func(Append, &out, p.width, p.height, 4, p.rgba.data(), q);
  } else {
    ok = stbi_write_png_to_func(Append, &out, p.width, p.height, 4, p.rgba.data(), p.width * 4);
  }
  return ok && !out.empty() && WriteWorkFile(path, out) == static_cast<long long>(out.size());
}

bool ReencodeJpeg(const std::string& source, const std::string& destination, unsigned quality) {
  auto picture = LoadPicture(source);
  return picture && SavePicture(*picture, destination, "image/jpeg", quality);
}

}  // namespace sdk
