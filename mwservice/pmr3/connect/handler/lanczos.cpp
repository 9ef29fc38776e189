#include "mwservice/pmr3/connect/handler/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// AVX2 steps beside the SSE2 ones, taken when the processor has AVX2.
#define MW_LANCZOS_AVX2 1
#endif

namespace mw::pmr3::connect::handler {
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

#ifdef __SSE2__
// Four int32 sums to four bytes, rounded and clipped as Clip does: the saturating packs clip
// to 0..255 after the shift.
inline __m128i ClipSums(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i half = _mm_set1_epi32(kHalf);
  a = _mm_srai_epi32(_mm_add_epi32(a, half), kBits);
  b = _mm_srai_epi32(_mm_add_epi32(b, half), kBits);
  c = _mm_srai_epi32(_mm_add_epi32(c, half), kBits);
  d = _mm_srai_epi32(_mm_add_epi32(d, half), kBits);
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

inline __m128i Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
#endif

#ifdef MW_LANCZOS_AVX2
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The weights of a tap pair, repeated for the four channels.
struct alignas(16) Pair {
  int16_t c[8];
};

// Sixteen bytes at lo and sixteen at hi as one register (a macro: a function returning one
// would need AVX2 for its whole file).
#define MW_LOAD2(lo, hi)                                                             \
  _mm256_inserti128_si256(                                                           \
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))), \
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1)

// Four output pixels at a time, two in each 128-bit lane, in the steps of the SSE2 loop, and R
// rows at once: each weight is loaded once for them all. The pixels done in each row.
template <int R>
__attribute__((target("avx2"))) int HorizontalRowsAvx2(const uint8_t* src, size_t inRow,
                                                       uint8_t* dst, size_t outRow, int width,
                                                       int quads, const int* start, const Pair* w) {
  const __m256i zero = _mm256_setzero_si256();
  // Bytes r0 r1 g0 g1 b0 b1 a0 a1 r2 r3 ... of four pixels, in each lane.
  const __m256i mix = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4,
                                       1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    __m256i acc[2][R];
    for (int h = 0; h < 2; ++h) {
      const int a = x + 2 * h;
      const uint8_t* p0 = src + static_cast<size_t>(start[a]) * 4;
      const uint8_t* p1 = src + static_cast<size_t>(start[a + 1]) * 4;
      const Pair* c0 = w + static_cast<size_t>(a) * quads * 2;
      const Pair* c1 = c0 + quads * 2;
      for (int r = 0; r < R; ++r) acc[h][r] = zero;
      for (int q = 0; q < quads; ++q) {
        const __m256i wl = MW_LOAD2(c0[2 * q].c, c1[2 * q].c);
        const __m256i wh = MW_LOAD2(c0[2 * q + 1].c, c1[2 * q + 1].c);
        for (int r = 0; r < R; ++r) {
          const __m256i m =
              _mm256_shuffle_epi8(MW_LOAD2(p0 + r * inRow + 16 * q, p1 + r * inRow + 16 * q), mix);
          acc[h][r] =
              _mm256_add_epi32(acc[h][r], _mm256_madd_epi16(_mm256_unpacklo_epi8(m, zero), wl));
          acc[h][r] =
              _mm256_add_epi32(acc[h][r], _mm256_madd_epi16(_mm256_unpackhi_epi8(m, zero), wh));
        }
      }
    }
    for (int r = 0; r < R; ++r) {
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(dst + r * outRow + static_cast<size_t>(x) * 4),
          ClipSums(_mm256_castsi256_si128(acc[0][r]), _mm256_extracti128_si256(acc[0][r], 1),
                   _mm256_castsi256_si128(acc[1][r]), _mm256_extracti128_si256(acc[1][r], 1)));
    }
  }
  return x;
}

// The SSE2 loop of Vertical on 32 bytes a step; the bytes done. The lanes' unpacking and
// packing mirror each other, so the bytes come out in order.
__attribute__((target("avx2"))) size_t VerticalRowAvx2(const uint8_t* rows, size_t row, int n,
                                                       const int16_t* c, uint8_t* dst) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(kHalf);
  size_t i = 0;
  for (; i + 32 <= row; i += 32) {
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    const uint8_t* p = rows + i;
    int k = 0;
    for (; k + 1 < n; k += 2, p += 2 * row) {
      const __m256i w = _mm256_set1_epi32(
          static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(c[k])) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(c[k + 1])) << 16)));
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + row));
      const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    if (k < n) {
      const __m256i w = _mm256_set1_epi32(static_cast<uint16_t>(c[k]));
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i lo = _mm256_unpacklo_epi8(a, zero), hi = _mm256_unpackhi_epi8(a, zero);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(lo, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(lo, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(hi, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(hi, zero), w));
    }
    s0 = _mm256_srai_epi32(_mm256_add_epi32(s0, half), kBits);
    s1 = _mm256_srai_epi32(_mm256_add_epi32(s1, half), kBits);
    s2 = _mm256_srai_epi32(_mm256_add_epi32(s2, half), kBits);
    s3 = _mm256_srai_epi32(_mm256_add_epi32(s3, half), kBits);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(dst + i),
        _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3)));
  }
  return i;
}
#undef MW_LOAD2
#endif

// Every output pixel of a row weighs its input pixels' four channels at once. With SSE2 the
// window is a whole number of four-pixel steps, moved left at the right edge so that it stays in
// the row (the taps outside the filter weigh 0); each step's pixels are interleaved in pairs,
// channel by channel, so that one multiply-add of 16-bit lanes gives two taps of the four
// channels.
RgbaImage Horizontal(const RgbaImage& in, int width, Lanes lanes) {
  const Taps t = MakeTaps(in.width, width);
  RgbaImage out{width, in.height, std::vector<uint8_t>(static_cast<size_t>(width) * in.height * 4)};
#ifdef __SSE2__
  const int quads = (t.count + 3) / 4;
  const int span = quads * 4;
  if (lanes != Lanes::Scalar && in.width >= span) {
    // Per output pixel and step, the weights of taps 0,1 and 2,3.
    std::vector<Pair> w(static_cast<size_t>(width) * quads * 2, Pair{});
    std::vector<int> start(width);
    for (int x = 0; x < width; ++x) {
      start[x] = std::min(t.first[x], in.width - span);
      const int shift = t.first[x] - start[x];
      const int16_t* c = &t.coeff[static_cast<size_t>(x) * t.count];
      for (int k = 0; k < t.used[x]; ++k) {
        Pair& pair = w[static_cast<size_t>(x) * quads * 2 + (shift + k) / 2];
        for (int ch = 0; ch < 4; ++ch) pair.c[2 * ch + (shift + k) % 2] = c[k];
      }
    }
    const __m128i zero = _mm_setzero_si128();
    const size_t inRow = static_cast<size_t>(in.width) * 4, outRow = static_cast<size_t>(width) * 4;
#ifdef MW_LANCZOS_AVX2
    const bool avx2 = lanes == Lanes::Widest && HasAvx2();
    int avx2Done = 0, avx2Until = 0;  // the pixels done in the rows before avx2Until
#endif
    for (int y = 0; y < in.height; ++y) {
      const uint8_t* src = in.rgba.data() + y * inRow;
      uint8_t* dst = out.rgba.data() + y * outRow;
      __m128i sums[4] = {zero, zero, zero, zero};
      int x = 0;
#ifdef MW_LANCZOS_AVX2
      if (avx2 && y >= avx2Until) {
        const bool four = y + 4 <= in.height;
        avx2Done = four ? HorizontalRowsAvx2<4>(src, inRow, dst, outRow, width, quads, start.data(),
                                                w.data())
                        : HorizontalRowsAvx2<1>(src, inRow, dst, outRow, width, quads, start.data(),
                                                w.data());
        avx2Until = y + (four ? 4 : 1);
      }
      if (avx2) x = avx2Done;
#endif
      for (; x < width; ++x) {
        const __m128i* cw =
            reinterpret_cast<const __m128i*>(&w[static_cast<size_t>(x) * quads * 2]);
        const uint8_t* p = src + static_cast<size_t>(start[x]) * 4;
        __m128i acc = zero;
        for (int q = 0; q < quads; ++q, p += 16) {
          // Pixels 0 2 1 3, then bytes r0 r1 g0 g1 b0 b1 a0 a1 r2 r3 ...
          const __m128i v = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                              _MM_SHUFFLE(3, 1, 2, 0));
          const __m128i mixed = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
          acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(mixed, zero), cw[2 * q]));
          acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(mixed, zero), cw[2 * q + 1]));
        }
        sums[x & 3] = acc;
        if ((x & 3) == 3) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(x - 3) * 4),
                           ClipSums(sums[0], sums[1], sums[2], sums[3]));
        }
      }
      // The last pixels of a width that is no multiple of four.
      for (int r = width & ~3; r < width; ++r) {
        alignas(16) int32_t s[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), sums[r & 3]);
        for (int ch = 0; ch < 4; ++ch) dst[static_cast<size_t>(r) * 4 + ch] = Clip(s[ch]);
      }
    }
    return out;
  }
#endif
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

// Every output row weighs whole input rows: the inner loops run along memory, and with SSE2
// sixteen bytes of two input rows at a time, interleaved so that one multiply-add of 16-bit
// lanes weighs both.
RgbaImage Vertical(const RgbaImage& in, int height, Lanes lanes) {
  const Taps t = MakeTaps(in.height, height);
  const size_t row = static_cast<size_t>(in.width) * 4;
  RgbaImage out{in.width, height, std::vector<uint8_t>(row * height)};
  std::vector<int32_t> acc(row);
  for (int y = 0; y < height; ++y) {
    const int16_t* c = &t.coeff[static_cast<size_t>(y) * t.count];
    const uint8_t* rows = in.rgba.data() + static_cast<size_t>(t.first[y]) * row;
    const int n = t.used[y];
    uint8_t* dst = out.rgba.data() + static_cast<size_t>(y) * row;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
#ifdef MW_LANCZOS_AVX2
    if (lanes == Lanes::Widest && HasAvx2()) i = VerticalRowAvx2(rows, row, n, c, dst);
#endif
    for (; lanes != Lanes::Scalar && i + 16 <= row; i += 16) {
      __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
      const uint8_t* p = rows + i;
      int k = 0;
      for (; k + 1 < n; k += 2, p += 2 * row) {
        const __m128i w = _mm_set1_epi32(
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(c[k])) |
                                 (static_cast<uint32_t>(static_cast<uint16_t>(c[k + 1])) << 16)));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + row));
        const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
        s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
        s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
        s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
        s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
      }
      if (k < n) {
        const __m128i w = _mm_set1_epi32(static_cast<uint16_t>(c[k]));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
        s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(lo, zero), w));
        s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(lo, zero), w));
        s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(hi, zero), w));
        s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(hi, zero), w));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), ClipSums(s0, s1, s2, s3));
    }
#endif
    if (i == row) continue;
    // What is left of the row (all of it without SSE2).
    std::fill(acc.begin() + static_cast<std::ptrdiff_t>(i), acc.end(), 0);
    for (int k = 0; k < n; ++k) {
      const uint8_t* src = rows + static_cast<size_t>(k) * row;
      const int16_t w = c[k];
      for (size_t j = i; j < row; ++j) acc[j] += static_cast<int16_t>(src[j]) * w;
    }
    for (size_t j = i; j < row; ++j) dst[j] = Clip(acc[j]);
  }
  return out;
}

}  // namespace

RgbaImage ResizeLanczos3(const RgbaImage& in, int width, int height, Lanes lanes) {
  if (in.width <= 0 || in.height <= 0 || width <= 0 || height <= 0 ||
      in.rgba.size() != static_cast<size_t>(in.width) * in.height * 4) {
    return {};
  }
  if (in.width == width && in.height == height) return in;
  if (in.width == width) return Vertical(in, height, lanes);
  if (in.height == height) return Horizontal(in, width, lanes);
  return Vertical(Horizontal(in, width, lanes), height, lanes);
}

}  // namespace mw::pmr3::connect::handler
