#pragma once
// Pictures decoded from and encoded to files: JPEG, PNG and BMP in, JPEG (with a quality),
// PNG and 32-bit BMP out. Paths are texts in the callers' code page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sdk {

// Top-down rows of R, G, B, A.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The picture in the file; nothing when it cannot be read or decoded.
std::optional<Picture> LoadPicture(const std::string& path);

// The index of the encoder for a MIME type ("image/jpeg", "image/png", "image/bmp"; exact,
// case-sensitive), or -1.
int FindEncoder(const std::string& mime);

inline constexpr unsigned kDefaultJpegQuality = 75;

// The picture written in the MIME type's form (quality 0 to 100 for JPEG; BMP at 32 bits,
// B, G, R, A, rows bottom-up after the 54 header bytes). False, writing nothing, for a type
// without an encoder or an empty picture.
bool SavePicture(const Picture& picture, const std::string& path, const std::string& mime,
                 unsigned quality = kDefaultJpegQuality);

// The picture at source written again as JPEG at that quality; true when it was written.
bool ReencodeJpeg(const std::string& source, const std::string& destination, unsigned quality);

}  // namespace sdk
