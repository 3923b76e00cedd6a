#include "camera/nv12_convert.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "camera/pixel_convert.h"

namespace quillonex::camera {
namespace {

using Bytes = std::vector<std::uint8_t>;

// BT.601 studio range in real numbers: the formula the integer code
// approximates.
double reference_luma(double r, double g, double b) { return 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255; }
double reference_cb(double r, double g, double b) { return 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255; }
double reference_cr(double r, double g, double b) { return 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255; }

struct Rgb {
  std::uint8_t r, g, b;
};

TEST(Nv12Convert, LumaAndChromaFollowTheReferenceFormulaWithinOneStep) {
  const Rgb colours[] = {
      {0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128},
      {18, 22, 28},    // placeholder background
      {216, 198, 42},  // a placeholder bar
      {10, 20, 30}, {250, 3, 190}, {1, 254, 77},
  };
  for (const Rgb& c : colours) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
    EXPECT_NEAR(luma_of(c.r, c.g, c.b), reference_luma(c.r, c.g, c.b), 1.0);
    const Chroma uniform = chroma_of_block(4u * c.r, 4u * c.g, 4u * c.b);
    EXPECT_NEAR(uniform.cb, reference_cb(c.r, c.g, c.b), 1.0);
    EXPECT_NEAR(uniform.cr, reference_cr(c.r, c.g, c.b), 1.0);
  }
  // A block of four different pixels has the chroma of their mean.
  const Chroma mixed = chroma_of_block(255 + 0 + 10 + 250, 0 + 255 + 20 + 3, 0 + 0 + 30 + 190);
  EXPECT_NEAR(mixed.cb, reference_cb(515 / 4.0, 278 / 4.0, 220 / 4.0), 1.0);
  EXPECT_NEAR(mixed.cr, reference_cr(515 / 4.0, 278 / 4.0, 220 / 4.0), 1.0);
}

Bytes rgba_picture(std::uint32_t width, std::uint32_t height, Rgb (*colour)(std::uint32_t x, std::uint32_t y)) {
  Bytes rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 7;  // alpha plays no part
    }
  }
  return rgba;
}

TEST(Nv12Convert, SameSizePlanesHoldEveryPixelsLumaAndEachBlocksChroma) {
  // 4 × 2: a red block on the left, a block of four different pixels on the right.
  const Bytes rgba = rgba_picture(4, 2, [](std::uint32_t x, std::uint32_t y) -> Rgb {
    if (x < 2) return {255, 0, 0};
    return y == 0 ? (x == 2 ? Rgb{0, 0, 0} : Rgb{255, 255, 255}) : (x == 2 ? Rgb{0, 0, 255} : Rgb{0, 255, 0});
  });
  Bytes nv12(nv12_size(4, 2), 0xEE);
  convert_picture_nv12(rgba, 4, 2, {nv12, 4, 2});
  const Bytes expected_luma = {luma_of(255, 0, 0), luma_of(255, 0, 0), 16, 235,
                               luma_of(255, 0, 0), luma_of(255, 0, 0), luma_of(0, 0, 255), luma_of(0, 255, 0)};
  EXPECT_EQ(Bytes(nv12.begin(), nv12.begin() + 8), expected_luma);
  const Chroma red = chroma_of_block(4 * 255, 0, 0);
  const Chroma mixed = chroma_of_block(255, 255 + 255, 255 + 255);
  EXPECT_EQ(Bytes(nv12.begin() + 8, nv12.end()), (Bytes{red.cb, red.cr, mixed.cb, mixed.cr}));
}

TEST(Nv12Convert, ScaledPicturesGetTheRgbOutputsBarsInBlack) {
  // A 2 × 2 red picture into 4 × 2: fitted 2 × 2 with one black column on each side.
  const Bytes rgba = rgba_picture(2, 2, [](std::uint32_t, std::uint32_t) { return Rgb{255, 0, 0}; });
  Bytes nv12(nv12_size(4, 2));
  convert_picture_nv12(rgba, 2, 2, {nv12, 4, 2});
  const std::uint8_t red = luma_of(255, 0, 0);
  EXPECT_EQ(Bytes(nv12.begin(), nv12.begin() + 8), (Bytes{16, red, red, 16, 16, red, red, 16}));
  // Each chroma block holds two black and two red pixels.
  const Chroma half = chroma_of_block(2 * 255, 0, 0);
  EXPECT_EQ(Bytes(nv12.begin() + 8, nv12.end()), (Bytes{half.cb, half.cr, half.cb, half.cr}));

  // Wider than the output: the same rows as the RGB path picks, black above and below.
  const Bytes wide = rgba_picture(8, 4, [](std::uint32_t x, std::uint32_t) { return Rgb{0, static_cast<std::uint8_t>(x < 4 ? 255 : 0), 0}; });
  Bytes tall(nv12_size(4, 4));
  convert_picture_nv12(wide, 8, 4, {tall, 4, 4});
  const std::uint8_t green = luma_of(0, 255, 0);
  EXPECT_EQ(Bytes(tall.begin(), tall.begin() + 16),
            (Bytes{16, 16, 16, 16, green, green, 16, 16, green, green, 16, 16, 16, 16, 16, 16}));
}

TEST(Nv12Convert, WritesNothingForOddSizesOrShortBuffers) {
  const Bytes rgba(6 * 4 * 4, 200);
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::size_t buffer_bytes;
    std::size_t source_bytes;
  };
  const Case cases[] = {
      {"odd width", 5, 4, 64, rgba.size()},
      {"odd height", 4, 3, 64, rgba.size()},
      {"buffer one byte short", 4, 4, nv12_size(4, 4) - 1, rgba.size()},
      {"source shorter than its size", 4, 4, nv12_size(4, 4), 6 * 4 * 4 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.buffer_bytes, 0xAB);
    convert_picture_nv12(std::span(rgba.data(), c.source_bytes), 6, 4, {out, c.width, c.height});
    EXPECT_EQ(out, Bytes(c.buffer_bytes, 0xAB));
  }
}

// A 2-D buffer's pitch wider than the row: luma rows at the pitch, the chroma
// rows from pitch × height on at the same pitch, the padding left alone; a
// pitch shorter than a row is refused.
TEST(Nv12Convert, PlanesLandAtTheGivenPitchAndLeaveItsPaddingAlone) {
  const Bytes rgba = rgba_picture(6, 4, [](std::uint32_t x, std::uint32_t y) {
    return Rgb{static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(60 * y), 90};
  });
  constexpr std::uint32_t kPitch = 16;
  using Fill = void (*)(const Bytes& rgba, const Nv12Picture& output);
  static Nv12PlaceholderCache cache;
  const std::pair<const char*, Fill> cases[] = {
      {"conversion", [](const Bytes& source, const Nv12Picture& out) { convert_picture_nv12(source, 6, 4, out); }},
      {"placeholder", [](const Bytes&, const Nv12Picture& out) { draw_placeholder_nv12(out); }},
      {"placeholder cache", [](const Bytes&, const Nv12Picture& out) { cache.fill(out); }},
  };
  for (const auto& [name, fill] : cases) {
    SCOPED_TRACE(name);
    Bytes packed(nv12_size(6, 4));
    fill(rgba, {packed, 6, 4});
    Bytes pitched(std::size_t{kPitch} * 6, 0xEE);  // 4 luma rows and 2 chroma rows
    fill(rgba, {pitched, 6, 4, kPitch});
    for (std::size_t row = 0; row < 6; ++row) {
      EXPECT_EQ(Bytes(pitched.begin() + row * kPitch, pitched.begin() + row * kPitch + 6),
                Bytes(packed.begin() + row * 6, packed.begin() + row * 6 + 6))
          << "row " << row;
      EXPECT_EQ(Bytes(pitched.begin() + row * kPitch + 6, pitched.begin() + (row + 1) * kPitch), Bytes(10, 0xEE));
    }
    Bytes too_narrow(std::size_t{kPitch} * 6, 0xEE);
    fill(rgba, {too_narrow, 6, 4, 5});
    EXPECT_EQ(too_narrow, Bytes(std::size_t{kPitch} * 6, 0xEE));
  }
}

TEST(Nv12Convert, PlaceholderIsTheRgbBarsConvertedAndCachedPerSize) {
  // Rows in buffer order, as the top-down RGB32 placeholder draws them.
  Bytes bgrx(std::size_t{640} * 480 * 4);
  draw_placeholder({bgrx, 640, 480, 32, false});
  Bytes rgba = bgrx;
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  Bytes expected(nv12_size(640, 480));
  convert_picture_nv12(rgba, 640, 480, {expected, 640, 480});

  Nv12PlaceholderCache cache;
  Bytes drawn(nv12_size(640, 480));
  cache.fill({drawn, 640, 480});
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(drawn[200 * 640 + 106], luma_of(210, 214, 220));  // bar 0 starts at column 106
  EXPECT_EQ(drawn[10 * 640 + 10], luma_of(18, 22, 28));       // background
  EXPECT_EQ(drawn[118 * 640 + 300], luma_of(170, 182, 198));  // the line above the band

  Bytes small(nv12_size(64, 48));
  cache.fill({small, 64, 48});
  Bytes small_expected(nv12_size(64, 48));
  draw_placeholder_nv12({small_expected, 64, 48});
  EXPECT_EQ(small, small_expected);
}

}  // namespace
}  // namespace quillonex::camera
