#pragma once
// Lanczos-3 resampling of RGBA pictures, one axis after the other. Each output pixel weighs the
// input pixels whose centres lie within 3 output-sized steps of its own centre (3 input pixels
// when enlarging); the window stops at the picture's edges and its weights are scaled back to
// a sum of 1, so a plain area keeps its colour exactly up to the edges.

#include <cstdint>
#include <vector>

namespace mw::pmr3::connect::handler {

// Top-down rows of R, G, B, A.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The vector steps the resampler may take: the widest the processor has, or narrower ones for
// the tests, which hold every choice to the same bytes.
enum class Lanes { Widest, Sse2, Scalar };

// in scaled to exactly width x height, whatever the aspect ratios; an empty picture (or an
// empty target size) gives an empty one.
RgbaImage ResizeLanczos3(const RgbaImage& in, int width, int height, Lanes lanes = Lanes::Widest);

}  // namespace mw::pmr3::connect::handler
