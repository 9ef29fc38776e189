#include "mwservice/pmr3/connect/handler/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mw::pmr3 {
namespace {

// Weights in 16-bit fixed point, which SSE2 multiplies eight at a time; sums stay far inside
// int32.
constexpr int kBits = 14;
constexpr int32_t kOne = int32_t{1} << kBits;
constexpr int32_t kHalf = int32_t{1} << (kBits - 1);

double Sinc(double x) {
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Lanczos3(double x) { return x > -3 && x < 3 ? Sinc(x) * Sinc(x / 3) : 0; }

// The taps of every output position along one axis.
struct Taps {
  int count = 0;               // room per output position
  std::vector<int> first;      // first input index of each
  std::vector<int> used;       // weights of each
  std::vector<int16_t> coeff;  // count per output position
};

Taps MakeTaps(int in, int out) {
  const double scale = static_cast<double>(in) / out;
  // Shrinking widens the filter so that every input pixel counts.
  const double filterScale = std::max(scale, 1.0);
  const double support = 3 * filterScale;
  Taps t;
  t.count = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.resize(out);
  t.used.resize(out);
  t.coeff.assign(static_cast<size_t>(out) * t.count, 0);
  std::vector<double> w(t.count);
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(static_cast<int>(centre - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(centre + support + 0.5), in);
    const int n = std::min(hi - lo, t.count);
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      w[k] = Lanczos3((lo + k + 0.5 - centre) / filterScale);
      sum += w[k];
    }
    int16_t* c = &t.coeff[static_cast<size_t>(i) * t.count];
    int32_t total = 0;
    int biggest = 0;
    for (int k = 0; k < n; ++k) {
      c[k] = static_cast<int16_t>(std::clamp<long>(std::lround(w[k] / sum * kOne), -32768, 32767));
      total += c[k];
      if (c[k] > c[biggest]) biggest = k;
    }
    // Rounding leftovers go to the centre tap: the weights sum to exactly one.
    c[biggest] = static_cast<int16_t>(c[biggest] + kOne - total);
    t.first[i] = lo;
    t.used[i] = n;
  }
  return t;
}

uint8_t Clip(int32_t acc) {
  return static_cast<uint8_t>(std::clamp((acc + kHalf) >> kBits, 0, 255));
}

RgbaImage Horizontal(const RgbaImage& in, int width) {
  const Taps t = MakeTaps(in.width, width);
  RgbaImage out{width, in.height, std::vector<uint8_t>(static_cast<size_t>(width) * in.height * 4)};
  for (int y = 0; y < in.height; ++y) {
    const uint8_t* src = in.rgba.data() + static_cast<size_t>(y) * in.width * 4;
    uint8_t* dst = out.rgba.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const int16_t* c = &t.coeff[static_cast<size_t>(x) * t.count];
      const uint8_t* p = src + static_cast<size_t>(t.first[x]) * 4;
      int32_t r = 0, g = 0, b = 0, a = 0;
      for (int k = 0; k < t.used[x]; ++k, p += 4) {
        r += static_cast<int16_t>(p[0]) * c[k];
        g += static_cast<int16_t>(p[1]) * c[k];
        b += static_cast<int16_t>(p[2]) * c[k];
        a += static_cast<int16_t>(p[3]) * c[k];
      }
      uint8_t* d = dst + static_cast<size_t>(x) * 4;
      d[0] = Clip(r);
      d[1] = Clip(g);
      d[2] = Clip(b);
      d[3] = Clip(a);
    }
  }
  return out;
}

RgbaImage Vertical(const RgbaImage& in, int height) {
  const Taps t = MakeTaps(in.height, height);
  const size_t row = static_cast<size_t>(in.width) * 4;
  RgbaImage out{in.width, height, std::vector<uint8_t>(row * height)};
  std::vector<int32_t> acc(row);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int16_t* c = &t.coeff[static_cast<size_t>(y) * t.count];
    const int first = t.first[y];
    const int n = t.used[y];
    // Whole rows at a time: the inner loop runs along memory.
    for (int k = 0; k < n; ++k) {
      const uint8_t* src = in.rgba.data() + static_cast<size_t>(first + k) * row;
      const int16_t w = c[k];
      for (size_t i = 0; i < row; ++i) acc[i] += static_cast<int16_t>(src[i]) * w;
    }
    uint8_t* dst = out.rgba.data() + static_cast<size_t>(y) * row;
    for (size_t i = 0; i < row; ++i) dst[i] = Clip(acc[i]);
  }
  return out;
}

}  // namespace

RgbaImage ResizeLanczos3(const RgbaImage& in, int width, int height) {
  if (in.width <= 0 || in.height <= 0 || width <= 0 || height <= 0 ||
      in.rgba.size() != static_cast<size_t>(in.width) * in.height * 4) {
    return {};
  }
  if (in.width == width && in.height == height) return in;
  if (in.width == width) return Vertical(in, height);
  if (in.height == height) return Horizontal(in, width);
  return Vertical(Horizontal(in, width), height);
}

}  // namespace mw::pmr3
