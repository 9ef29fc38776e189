#pragma once
// The signing pad: the strokes of one signature, drawn live on a canvas the size of the pad
// and rendered afresh as a BMP image (white ground, black strokes whose width follows the
// pen pressure, optionally cropped to the ink).
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <QImage>

namespace enrol {

// One pen point as the terminal delivers it: positions in a 1280 x 800 space, pressure up
// to 2047.
struct PenPoint {
  int32_t x, y, pressure, flag;
};

constexpr int kMaxPressure = 2047;
constexpr int kDefaultPenSize = 10;

// Stroke width in pixels for a pressure; pen_size must be within 1..kMaxPressure.
int PenWidth(int pressure, int pen_size);

// The image cropped to its ink (a pixel with red, green or blue below 250) with a 5-pixel
// margin; nothing when there is no ink.
std::optional<QImage> CropToInk(const QImage& image);
// A 32-bit BMP file of the image: rows bottom-up, blue, green, red, reserved.
std::vector<uint8_t> BitmapToBmpBytes(const QImage& image);
// Whether the BMP bytes hold a pixel that is not white and one that is not black.
bool IsInkedImage(const uint8_t* bytes, size_t size);

class CPenSignStatic {
 public:
  CPenSignStatic();

  void Resize(int width, int height);
  void SetPenSize(int pen_size);
  void SetAutoCrop(bool on);

  // Adds a point in the terminal's coordinates: flag 0 draws from the previous point and
  // keeps it, flag 3 keeps it and ends the stroke, other flags keep nothing.
  void AddPoint(const PenPoint& p);
  void Clear();

  // The BMP bytes of the strokes; nothing without strokes or when the crop finds no ink.
  std::optional<std::vector<uint8_t>> RenderSignImage() const;

  QImage Canvas() const;
  size_t StrokeCount() const;

 private:
  struct Kept {
    float x, y;
    int pressure, flag;
  };
  void DrawLine(QImage& on, float x0, float y0, float x1, float y1, int pressure) const;

  mutable std::mutex mu_;
  std::vector<Kept> strokes_;
  float cur_x_ = -1, cur_y_ = -1, prev_x_ = -1, prev_y_ = -1;
  int pen_size_ = 6;
  bool auto_crop_ = false;
  QImage canvas_;
};

}  // namespace enrol
