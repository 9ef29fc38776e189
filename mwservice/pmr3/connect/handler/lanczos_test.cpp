// The Lanczos-3 resampler: a plain colour stays exact whatever the sizes, pictures come out
// within 2 levels of PIL's Lanczos, and the vector steps give the plain loops' bytes.

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <array>
#include <functional>

#include "mwservice/pmr3/connect/handler/lanczos.h"
#include "testing/support/run_program.h"
#include "testing/support/test_env.h"

namespace mw::pmr3::connect::handler::lanczos_test {
namespace {

using Rgb = std::array<uint8_t, 3>;

RgbaImage Paint(int w, int h, const std::function<Rgb(int, int)>& colour) {
  RgbaImage p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      uint8_t* d = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      d[0] = c[0];
      d[1] = c[1];
      d[2] = c[2];
      d[3] = 255;
    }
  }
  return p;
}

TEST(Lanczos3, PlainColourStaysExactAtEverySize) {
  const uint8_t want[4] = {37, 201, 90, 255};
  struct Size {
    int w, h;
  };
  // Shrinking, enlarging, the same size, another aspect and pictures smaller than the filter.
  for (auto [w, h] : {Size{1920, 1080}, Size{640, 480}, Size{1280, 720}, Size{4000, 90}, Size{3, 2},
                      Size{1, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const RgbaImage out = ResizeLanczos3(Paint(w, h,
                                               [](int, int) {
                                                 return Rgb{37, 201, 90};
                                               }),
                                         1280, 720);
    ASSERT_EQ(out.width, 1280);
    ASSERT_EQ(out.height, 720);
    ASSERT_EQ(out.rgba.size(), size_t{1280} * 720 * 4);
    size_t wrong = 0;
    for (size_t i = 0; i < out.rgba.size(); ++i) wrong += out.rgba[i] != want[i % 4];
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(Lanczos3, MatchesPilsLanczos) {
  struct Case {
    const char* name;
    int w, h;
    std::function<Rgb(int, int)> colour;
  };
  const std::vector<Case> cases = {
      {"gradient", 1920, 1080,
       [](int x, int y) {
         return Rgb{static_cast<uint8_t>(x * 255 / 1919), static_cast<uint8_t>(y * 255 / 1079),
                    static_cast<uint8_t>((x + y) * 255 / 2998)};
       }},
      // Sharp edges: the negative lobes ring and must be clipped as PIL clips them.
      {"checkerboard", 1920, 1080,
       [](int x, int y) {
         const bool on = ((x / 8) + (y / 8)) % 2 != 0;
         return on ? Rgb{230, 20, 200} : Rgb{15, 240, 40};
       }},
      // Wider one way, taller the other: enlarged across, shrunk down.
      {"checkerboard, square", 1000, 1000,
       [](int x, int y) {
         const bool on = ((x / 5) + (y / 7)) % 2 != 0;
         return on ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
       }},
  };
  const std::string dir = mw::testing::support::MakeTestDir("lanczos");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage in = Paint(c.w, c.h, c.colour);
    const RgbaImage out = ResizeLanczos3(in, 1280, 720);
    ASSERT_EQ(out.width, 1280);
    ASSERT_EQ(out.height, 720);
    const std::string src = dir + "/in.png", made = dir + "/out.png";
    ASSERT_TRUE(stbi_write_png(src.c_str(), in.width, in.height, 4, in.rgba.data(), in.width * 4));
    ASSERT_TRUE(
        stbi_write_png(made.c_str(), out.width, out.height, 4, out.rgba.data(), out.width * 4));
    // The edges too: the window stops at the picture's edge as PIL's does.
    auto ran = testing::support::RunProgram(
        {"/usr/bin/python3", SCREEN_SHARE_CHECK, "resize", src, made, "0"},
        std::chrono::seconds(60));
    EXPECT_TRUE(ran.ok) << ran.end << "\n" << ran.output;
  }
}

// Noise in all four channels, sizes that are no multiple of the vector steps, windows cut by
// either edge and pictures narrower than a window: every choice of steps gives the same bytes.
TEST(Lanczos3, VectorStepsGiveThePlainLoopsBytes) {
  struct Size {
    int w, h, toW, toH;
  };
  uint32_t seed = 1;
  for (auto [w, h, toW, toH] :
       {Size{1920, 1080, 1280, 720}, Size{1283, 721, 1280, 720}, Size{1000, 1000, 1281, 719},
        Size{37, 29, 13, 11}, Size{9, 7, 1283, 3}, Size{5, 300, 2, 301}, Size{2, 2, 7, 5}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " to " + std::to_string(toW) + "x" +
                 std::to_string(toH));
    RgbaImage in{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (auto& b : in.rgba) {
      seed = seed * 1103515245 + 12345;
      b = static_cast<uint8_t>(seed >> 24);
    }
    const RgbaImage plain = ResizeLanczos3(in, toW, toH, Lanes::Scalar);
    ASSERT_EQ(plain.rgba.size(), static_cast<size_t>(toW) * toH * 4);
    for (Lanes lanes : {Lanes::Sse2, Lanes::Widest}) {
      const RgbaImage out = ResizeLanczos3(in, toW, toH, lanes);
      EXPECT_TRUE(out.rgba == plain.rgba) << "lanes " << static_cast<int>(lanes);
    }
  }
}

}  // namespace
}  // namespace mw::pmr3::connect::handler::lanczos_test
