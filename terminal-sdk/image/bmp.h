#pragma once
// The bitmap forms the fingerprint chain goes through: a 32-bit BMP's pixel block, a packed
// 24-bit buffer, the 24-bit BMP and the 8-bit grey BMP with its 256-entry palette. Paths are
// texts in the callers' code page; files are written into the work folder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sdk {

inline constexpr size_t kBmpHeaders = 54;         // file header and information header
inline constexpr size_t kGreyPixelOffset = 1078;  // the headers and the grey palette

// The 24-bit BMP at source as an 8-bit grey BMP at destination, each pixel
// B x 0.114 + G x 0.587 + R x 0.299 truncated. False (and no destination) unless the source
// is a 24-bit BMP longer than its headers whose rows all lie inside the file.
bool ConvertBmp24ToGray8(const std::string& source, const std::string& destination);

// The |width x 4 x height| bytes that follow the first 54 bytes of a 32-bit BMP, rows as
// stored (the pixel offset field is not read). Nothing when the file cannot be opened or is
// no 32-bit BMP that long.
std::optional<std::string> ReadBmpPixels32(const std::string& path);

// B, G, R of each of width x height B, G, R, A pixels into dest (3 bytes a pixel); black
// becomes white.
void BgraToBgrOnWhite(const uint8_t* source, uint8_t* dest, int width, int height);

// A BMP of the packed rows (width x bytesPerPixel bytes each), each padded to 4 bytes, with
// pixel offset 54; nothing is written when the buffer is shorter than the rows.
void WriteBmp(const std::string& path, std::string_view pixels, int width, int height,
              int bitsPerPixel, int bytesPerPixel);

}  // namespace sdk
