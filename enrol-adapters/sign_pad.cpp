#include "enrol-adapters/sign_pad.h"

#include <algorithm>
#include <cstring>

#include <QPainter>
#include <QPen>

namespace enrol {
namespace {

constexpr float kSpaceWidth = 1280.0f, kSpaceHeight = 800.0f;
constexpr int kInkBelow = 250;
constexpr int kCropMargin = 5;

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

QImage WhiteImage(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(0xFFFFFFFFu);
  return img;
}

}  // namespace

int PenWidth(int pressure, int pen_size) {
  pen_size = std::clamp(pen_size, 1, kMaxPressure);
  return pressure / (kMaxPressure / pen_size) + 2;
}

std::optional<QImage> CropToInk(const QImage& image) {
  int min_x = image.width(), min_y = image.height(), max_x = -1, max_y = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QRgb c = image.pixel(x, y);
      if (qRed(c) < kInkBelow || qGreen(c) < kInkBelow || qBlue(c) < kInkBelow) {
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
        max_x = std::max(max_x, x);
        max_y = std::max(max_y, y);
      }
    }
  }
  if (max_x < 0) return std::nullopt;
  int left = std::max(min_x - kCropMargin, 0), top = std::max(min_y - kCropMargin, 0);
  int right = std::min(max_x + kCropMargin, image.width() - 1);
  int bottom = std::min(max_y + kCropMargin, image.height() - 1);
  return image.copy(left, top, right - left + 1, bottom - top + 1);
}

std::vector<uint8_t> BitmapToBmpBytes(const QImage& source) {
  QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const uint32_t w = static_cast<uint32_t>(image.width()), h = static_cast<uint32_t>(image.height());
  const uint32_t pixel_bytes = w * 4 * h;
  std::vector<uint8_t> b(54 + pixel_bytes, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, w);
  Put32(b, 22, h);
  Put16(b, 26, 1);
  Put16(b, 28, 32);
  Put32(b, 34, pixel_bytes);
  size_t at = 54;
  for (int y = static_cast<int>(h) - 1; y >= 0; --y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (uint32_t x = 0; x < w; ++x, at += 4) {
      b[at] = static_cast<uint8_t>(qBlue(row[x]));
      b[at + 1] = static_cast<uint8_t>(qGreen(row[x]));
      b[at + 2] = static_cast<uint8_t>(qRed(row[x]));
    }
  }
  return b;
}

bool IsInkedImage(const uint8_t* bytes, size_t size) {
  if (!bytes || size < 14) return false;
  uint32_t offset = 0;
  std::memcpy(&offset, bytes + 10, 4);
  if (offset > size) return false;
  size_t count = (size - offset) / 4;
  bool non_white = false, non_black = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes + offset + 4 * i;
    if (!(p[0] == 255 && p[1] == 255 && p[2] == 255)) non_white = true;
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 0)) non_black = true;
    if (non_white && non_black) return true;
  }
  return false;
}

CPenSignStatic::CPenSignStatic() : canvas_(WhiteImage(1, 1)) {}

void CPenSignStatic::Resize(int width, int height) {
  std::lock_guard lock(mu_);
  canvas_ = WhiteImage(std::max(width, 1), std::max(height, 1));
}

void CPenSignStatic::SetPenSize(int pen_size) {
  std::lock_guard lock(mu_);
  pen_size_ = std::clamp(pen_size, 1, kMaxPressure);
}

void CPenSignStatic::SetAutoCrop(bool on) {
  std::lock_guard lock(mu_);
  auto_crop_ = on;
}

void CPenSignStatic::DrawLine(QImage& on, float x0, float y0, float x1, float y1,
                              int pressure) const {
  QPainter painter(&on);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPen pen(QColor(0, 0, 0, 255));
  pen.setWidthF(static_cast<qreal>(PenWidth(pressure, pen_size_)));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.drawLine(QPointF(x0, y0), QPointF(x1, y1));
}

void CPenSignStatic::AddPoint(const PenPoint& p) {
  std::lock_guard lock(mu_);
  float s = std::max(kSpaceWidth / static_cast<float>(canvas_.width()),
                     kSpaceHeight / static_cast<float>(canvas_.height()));
  cur_x_ = static_cast<float>(p.x) / s;
  cur_y_ = static_cast<float>(p.y) / s;
  if (p.flag == 0) {
    if (!(prev_x_ == -1 && prev_y_ == -1)) DrawLine(canvas_, prev_x_, prev_y_, cur_x_, cur_y_, p.pressure);
    prev_x_ = cur_x_;
    prev_y_ = cur_y_;
    strokes_.push_back({cur_x_, cur_y_, p.pressure, p.flag});
  } else if (p.flag == 3) {
    strokes_.push_back({cur_x_, cur_y_, p.pressure, p.flag});
    cur_x_ = cur_y_ = prev_x_ = prev_y_ = -1;
  }
}

void CPenSignStatic::Clear() {
  std::lock_guard lock(mu_);
  cur_x_ = cur_y_ = prev_x_ = prev_y_ = -1;
  strokes_.clear();
  canvas_.fill(0xFFFFFFFFu);
}

std::optional<std::vector<uint8_t>> CPenSignStatic::RenderSignImage() const {
  std::lock_guard lock(mu_);
  if (strokes_.empty()) return std::nullopt;
  QImage image = WhiteImage(canvas_.width(), canvas_.height());
  const Kept* prev = nullptr;
  for (const Kept& k : strokes_) {
    if (k.flag == 0) {
      if (prev) DrawLine(image, prev->x, prev->y, k.x, k.y, k.pressure);
      prev = &k;
    } else if (k.flag == 3) {
      prev = nullptr;
    }
  }
  if (auto_crop_) {
    auto cropped = CropToInk(image);
    if (!cropped) return std::nullopt;
    image = *cropped;
  }
  return BitmapToBmpBytes(image);
}

QImage CPenSignStatic::Canvas() const {
  std::lock_guard lock(mu_);
  return canvas_.copy();
}

size_t CPenSignStatic::StrokeCount() const {
  std::lock_guard lock(mu_);
  return strokes_.size();
}

}  // namespace enrol
