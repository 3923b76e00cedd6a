/*
 * Checks the scaling geometry, the RGBA to BGR conversion, the placeholder drawing with its cache,
 * and the AVX2 row kernel against the scalar one. Most conversion tests feed a source whose
 * colours encode column and row, so an output pixel names the source pixel it was sampled from.
 * Output buffers are mostly prefilled with 0xEE, which makes bytes that must not be written, such
 * as row padding or a refused picture, visible afterwards. Sample::at reads rows as shown on
 * screen, while stored_colour reads them in buffer order; mixing the two up flips the expected
 * rows of a bottom-up picture.
 */
#include "camera/pixel_convert.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace quillonex::camera {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A source picture whose every pixel tells where it came from:
// R = column, G = row, B = 7, A = 0 (small sizes only).
Bytes numbered_picture(std::uint32_t width, std::uint32_t height) {
  Bytes rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      // Alpha is 0 so that the 255 expected in 32-bit output can only come from the conversion,
      // not from a copied source byte.
      p[3] = 0;
    }
  }
  return rgba;
}

// An output buffer with the picture that views it. bytes must be declared first, because picture
// is initialised from it; copying a Sample would leave the copy's picture on the old buffer.
struct Sample {
  Bytes bytes;
  OutputPicture picture;

  Sample(std::uint32_t width, std::uint32_t height, std::uint16_t bits, bool bottom_up, std::uint8_t fill = 0xEE)
      : bytes(std::size_t{row_bytes(width, bits)} * height, fill),
        picture{bytes, width, height, bits, bottom_up} {}

  // Output pixel (x, y) with y counted from the top of the picture as shown.
  std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
    // Bottom-up buffers hold the top row last: with height 3, y = 0 is stored row 2 and y = 2 is
    // stored row 0.
    const std::uint32_t stored = picture.bottom_up ? picture.height - 1 - y : y;
    const std::size_t bpp = picture.bits_per_pixel / 8;
    const std::uint8_t* p = &bytes[std::size_t{stored} * row_bytes(picture.width, picture.bits_per_pixel) + x * bpp];
    // 24-bit pixels have no fourth byte; reading p[3] there would fetch the next pixel's blue or
    // run past the buffer, so 0 is returned.
    return {p[0], p[1], p[2], bpp == 4 ? p[3] : std::uint8_t{0}};
  }
};

constexpr std::array<std::uint8_t, 4> kBlack32{0, 0, 0, 255};

TEST(PixelConvert, FitKeepsTheAspectRatio) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
    FitArea expected;
  };
  // Steps are source pixels per output pixel in 16.16 fixed point: 1920 / 1280 = 1.5 gives 1.5 ×
  // 65536 = 98304. Sizes and margins round down: 1080 × 1920 into 1920 × 1080 is 1080 × 1080 /
  // 1920 = 607 wide, with a left margin of (1920 - 607) / 2 = 656. For 3840 × 1 into 10 × 10 the
  // height would be 0 and is raised to 1, which leaves a top margin of 4.
  const Case cases[] = {
      {1920, 1080, 1280, 720, {0, 0, 1280, 720, 98'304, 98'304}},
      {1080, 1920, 1920, 1080, {656, 0, 607, 1080, (1080ull << 16) / 607, (1920ull << 16) / 1080}},
      {1920, 1080, 1080, 1920, {0, 656, 1080, 607, (1920ull << 16) / 1080, (1080ull << 16) / 607}},
      // Extreme shapes keep at least one row or column.
      {3840, 1, 10, 10, {0, 4, 10, 1, (3840ull << 16) / 10, 1ull << 16}},
      {1, 3840, 10, 10, {4, 0, 1, 10, 1ull << 16, (3840ull << 16) / 10}},
  };
  for (const Case& c : cases) {
    const FitArea fit = fit_inside(c.w, c.h, c.out_w, c.out_h);
    const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " into " +
                              std::to_string(c.out_w) + "x" + std::to_string(c.out_h);
    EXPECT_EQ(fit.left, c.expected.left) << label;
    EXPECT_EQ(fit.top, c.expected.top) << label;
    EXPECT_EQ(fit.width, c.expected.width) << label;
    EXPECT_EQ(fit.height, c.expected.height) << label;
    EXPECT_EQ(fit.step_x, c.expected.step_x) << label;
    EXPECT_EQ(fit.step_y, c.expected.step_y) << label;
  }
}

TEST(PixelConvert, SameSizeSwapsChannelsAndDropsAlphaInBothDepthsAndOrders) {
  const std::array<std::uint8_t, 4> source{10, 20, 30, 0};
  for (std::uint16_t bits : {std::uint16_t{32}, std::uint16_t{24}}) {
    // Rows are padded to a multiple of 4 bytes, so the single 24-bit pixel also has a byte 3,
    // which is padding.
    Sample sample(1, 1, bits, true);
    convert_picture(source, 1, 1, sample.picture);
    EXPECT_EQ(sample.bytes[0], 30);
    EXPECT_EQ(sample.bytes[1], 20);
    EXPECT_EQ(sample.bytes[2], 10);
    if (bits == 32) EXPECT_EQ(sample.bytes[3], 255);
    else EXPECT_EQ(sample.bytes[3], 0xEE) << "24-bit row padding is not written";
  }

  // Five columns make a 24-bit row of 15 bytes plus one of padding, so a wrong stride would shift
  // the later rows.
  const Bytes rgba = numbered_picture(5, 3);
  for (bool bottom_up : {true, false}) {
    for (std::uint16_t bits : {std::uint16_t{32}, std::uint16_t{24}}) {
      Sample sample(5, 3, bits, bottom_up);
      convert_picture(rgba, 5, 3, sample.picture);
      for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) {
          const auto pixel = sample.at(x, y);
          EXPECT_EQ(pixel[0], 7);
          EXPECT_EQ(pixel[1], y);
          EXPECT_EQ(pixel[2], x);
        }
      }
      // The picture's first row is the buffer's last one when bottom-up.
      const std::size_t last_row = 2 * row_bytes(5, bits);
      // Reads the raw buffer without Sample::at, so a flip mistaken in both the helper and the
      // conversion cannot hide. Offset + 1 is the green byte, which holds the source row: 0 here,
      // 2 if the order were reversed.
      EXPECT_EQ(sample.bytes[(bottom_up ? last_row : 0) + 1], 0) << "row 0 of the source";
    }
  }
}

TEST(PixelConvert, PortraitIntoLandscapeGetsBlackColumns) {
  // 3 × 4 into 8 × 4: fit width 3 × 4 / 4 = 3, left margin 2.
  const Bytes rgba = numbered_picture(3, 4);
  Sample sample(8, 4, 32, false);
  convert_picture(rgba, 3, 4, sample.picture);
  for (std::uint32_t y = 0; y < 4; ++y) {
    // The five spare columns split unevenly, since 5 / 2 rounds down: two on the left, three on
    // the right.
    for (std::uint32_t x : {0u, 1u, 5u, 6u, 7u}) EXPECT_EQ(sample.at(x, y), kBlack32) << x << "," << y;
    for (std::uint32_t x = 2; x < 5; ++x) {
      EXPECT_EQ(sample.at(x, y), (std::array<std::uint8_t, 4>{7, static_cast<std::uint8_t>(y),
                                                             static_cast<std::uint8_t>(x - 2), 255}));
    }
  }
}

TEST(PixelConvert, LandscapeIntoPortraitGetsBlackRowsAndNearestNeighbourSteps) {
  // 10 × 2 into 5 × 6 (24-bit, bottom-up): fit 5 × 1, top margin 2, step_x 2.0.
  const Bytes rgba = numbered_picture(10, 2);
  Sample sample(5, 6, 24, true);
  convert_picture(rgba, 10, 2, sample.picture);
  // 5 × 3 = 15 bytes of pixels, rounded up to 16; byte 15 of each row is the padding checked
  // below.
  const std::uint32_t stride = row_bytes(5, 24);
  for (std::uint32_t y = 0; y < 6; ++y) {
    const std::size_t stored = 5 - y;
    for (std::uint32_t x = 0; x < 5; ++x) {
      const auto pixel = sample.at(x, y);
      // The fitted picture is a single row, 5 × 2 / 10 = 1, placed at (6 - 1) / 2 = 2; it samples
      // source row 0, hence green 0.
      if (y == 2) {
        EXPECT_EQ(pixel[2], 2 * x) << "source column of output column " << x;
        EXPECT_EQ(pixel[1], 0);
      } else {
        // The OR is 0 only if all three colour bytes are 0.
        EXPECT_EQ(pixel[0] | pixel[1] | pixel[2], 0) << x << "," << y;
      }
    }
    EXPECT_EQ(sample.bytes[stored * stride + 15], 0xEE) << "padding untouched";
  }
}

TEST(PixelConvert, DownscaleFromLargerSourceSamplesEveryThirdPixel) {
  // 3840 × 2160 into 1280 × 720 samples source (3x, 3y); values wrap at 256.
  const std::uint32_t w = 3840, h = 2160;
  Bytes rgba(std::size_t{w} * h * 4);
  // Blue and alpha stay 0; only the column and row matter here.
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    rgba[i * 4] = static_cast<std::uint8_t>(i % w);
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(i / w);
  }
  Sample sample(1280, 720, 32, true);
  convert_picture(rgba, w, h, sample.picture);
  for (std::uint32_t y : {0u, 1u, 359u, 719u}) {
    for (std::uint32_t x : {0u, 1u, 640u, 1279u}) {
      const auto pixel = sample.at(x, y);
      // Both sides wrap alike: x = 1279 samples column 3837, stored as 3837 - 14 × 256 = 253.
      EXPECT_EQ(pixel[2], static_cast<std::uint8_t>(3 * x));
      EXPECT_EQ(pixel[1], static_cast<std::uint8_t>(3 * y));
    }
  }
}

TEST(PixelConvert, WritesNothingForBadSizes) {
  const Bytes rgba = numbered_picture(4, 4);
  struct Case {
    std::string name;
    std::size_t source_bytes;
    std::uint32_t w, h, out_w, out_h;
    std::uint16_t bits;
    std::size_t output_bytes;
  };
  // A 4 × 4 picture at 32 bits needs exactly 64 bytes, so 63 is one short. Each row breaks a
  // single condition and keeps the others valid, so a failure points to one check.
  const Case cases[] = {
      {"source too short", rgba.size() - 1, 4, 4, 4, 4, 32, 64},
      {"output too short", rgba.size(), 4, 4, 4, 4, 32, 63},
      {"zero source width", rgba.size(), 0, 4, 4, 4, 32, 64},
      {"zero output height", rgba.size(), 4, 4, 4, 0, 32, 64},
      {"16-bit output", rgba.size(), 4, 4, 4, 4, 16, 64},
  };
  for (const Case& c : cases) {
    Bytes out(c.output_bytes, 0xEE);
    convert_picture(std::span(rgba).first(c.source_bytes), c.w, c.h, {out, c.out_w, c.out_h, c.bits, true});
    EXPECT_EQ(out, Bytes(c.output_bytes, 0xEE)) << c.name;
    draw_placeholder({out, c.out_w, c.out_h, c.bits, true});
    // The placeholder reads no source, so the two source faults do not stop it and the buffer is
    // rightly drawn over in those cases.
    if (c.name != "source too short" && c.name != "zero source width") {
      EXPECT_EQ(out, Bytes(c.output_bytes, 0xEE)) << c.name << " (placeholder)";
    }
  }
}

// A 2-D buffer's pitch wider than the row: each path writes the packed
// picture's rows at the pitch and leaves the padding alone; a pitch shorter
// than a row is refused.
TEST(PixelConvert, RowsLandAtTheGivenPitchAndLeaveItsPaddingAlone) {
  const Bytes rgba = numbered_picture(5, 3);
  constexpr std::uint32_t kPitch = 32;  // 5 × 4 = 20 bytes of pixels, 12 of padding
  using Fill = void (*)(const Bytes& rgba, const OutputPicture& output);
  struct Case {
    const char* name;
    Fill fill;
  };
  // Static because the lambdas below must convert to plain function pointers and so cannot capture
  // a local. The cache therefore also keeps its contents across both row orders.
  static PlaceholderCache cache;
  const Case cases[] = {
      {"conversion", [](const Bytes& source, const OutputPicture& out) { convert_picture(source, 5, 3, out); }},
      {"placeholder", [](const Bytes&, const OutputPicture& out) { draw_placeholder(out); }},
      {"placeholder cache", [](const Bytes&, const OutputPicture& out) { cache.fill(out); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool bottom_up : {false, true}) {
      // Without a pitch the rows are packed, and 5 × 4 = 20 bytes needs no padding, so row n
      // starts at n × 20.
      Bytes packed(std::size_t{5} * 4 * 3);
      c.fill(rgba, {packed, 5, 3, 32, bottom_up});
      Bytes pitched(std::size_t{kPitch} * 3, 0xEE);
      c.fill(rgba, {pitched, 5, 3, 32, bottom_up, kPitch});
      // Rows are compared by their place in the buffer, so the same loop fits both row orders.
      for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(Bytes(pitched.begin() + row * kPitch, pitched.begin() + row * kPitch + 20),
                  Bytes(packed.begin() + row * 20, packed.begin() + row * 20 + 20))
            << "row " << row;
        EXPECT_EQ(Bytes(pitched.begin() + row * kPitch + 20, pitched.begin() + (row + 1) * kPitch), Bytes(12, 0xEE));
      }
      // 19 is one byte less than a row's 20. The buffer is large enough, so only the pitch can be
      // the ground for refusal, and the cache has to refuse even though it was filled just before.
      Bytes too_narrow(std::size_t{kPitch} * 3, 0xEE);
      c.fill(rgba, {too_narrow, 5, 3, 32, bottom_up, 19});
      EXPECT_EQ(too_narrow, Bytes(std::size_t{kPitch} * 3, 0xEE));
    }
  }
}

TEST(PixelConvert, VectorRowKernelMatchesScalarByteForByte) {
  // Running AVX2 instructions on a processor without them would crash the whole test program, so
  // the check comes before the first kernel call.
  if (!row_kernels::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
  Bytes rgba(101 * 4);
  // 37 is odd, so the byte values repeat only after 256 bytes, or 64 pixels; neighbouring channels
  // and pixels differ, and a swapped or misplaced one shows.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // An AVX2 register holds eight 4-byte pixels, so the counts lie below, on and just past
  // multiples of 8, with 0 for an empty row.
  for (std::size_t pixels : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 101u}) {
    // The four extra bytes show a write past the last pixel by one kernel, and keep the buffers
    // non-empty for 0 pixels.
    Bytes scalar(pixels * 4 + 4, 0xEE), vector(pixels * 4 + 4, 0xEE);
    row_kernels::rgba_to_bgrx_scalar(rgba.data(), scalar.data(), pixels);
    row_kernels::rgba_to_bgrx_avx2(rgba.data(), vector.data(), pixels);
    EXPECT_EQ(scalar, vector) << pixels << " pixels";
  }
}

// Colours as stored (B, G, R).
constexpr std::array<std::uint8_t, 3> kBackground{28, 22, 18};
constexpr std::array<std::uint8_t, 3> kLine{198, 182, 170};
// Bars 0, 3 and 6 are the left, middle and right of the seven.
constexpr std::array<std::uint8_t, 3> kBar0{220, 214, 210};
constexpr std::array<std::uint8_t, 3> kBar3{86, 178, 52};
constexpr std::array<std::uint8_t, 3> kBar6{214, 96, 34};

// Takes the row as it lies in the buffer, with no flip for bottom-up pictures, unlike Sample::at.
std::array<std::uint8_t, 3> stored_colour(const Bytes& bytes, std::uint32_t width, std::uint16_t bits,
                                          std::uint32_t x, std::uint32_t buffer_row) {
  const std::uint8_t* p = &bytes[std::size_t{buffer_row} * row_bytes(width, bits) + x * (bits / 8)];
  return {p[0], p[1], p[2]};
}

TEST(PixelConvert, PlaceholderBarsAt640x480) {
  for (std::uint16_t bits : {std::uint16_t{32}, std::uint16_t{24}}) {
    Sample sample(640, 480, bits, true);
    draw_placeholder(sample.picture);
    auto colour = [&](std::uint32_t x, std::uint32_t row) { return stored_colour(sample.bytes, 640, bits, x, row); };
    // Rows are in buffer order, whatever the row order of the format.
    EXPECT_EQ(colour(300, 0), kBackground);
    // The lines run the full width, one gap row away from the band, which fills rows 120 to 359;
    // columns 0 and 639 test both ends.
    EXPECT_EQ(colour(0, 118), kLine);
    EXPECT_EQ(colour(639, 361), kLine);
    EXPECT_EQ(colour(300, 119), kBackground);
    EXPECT_EQ(colour(300, 360), kBackground);
    // The first and last row of the band; the columns below walk inwards from the line at 104 to
    // bar 0 at 106, and out again from bar 6 at 532 to the line at 534.
    for (std::uint32_t row : {120u, 359u}) {
      EXPECT_EQ(colour(103, row), kBackground);
      EXPECT_EQ(colour(104, row), kLine);
      EXPECT_EQ(colour(105, row), kBackground);
      EXPECT_EQ(colour(106, row), kBar0);
      // The bars span columns 106 to 532, 427 in all, or 61 each. Bar 3 starts at 106 + 1281 / 7 =
      // 289, and the + 1 reads column 290, just inside it.
      EXPECT_EQ(colour(106 + 3 * 427 / 7 + 1, row), kBar3);
      EXPECT_EQ(colour(532, row), kBar6);
      EXPECT_EQ(colour(533, row), kBackground);
      EXPECT_EQ(colour(534, row), kLine);
      EXPECT_EQ(colour(535, row), kBackground);
    }
    if (bits == 32) {
      // ASSERT stops at the first wrong byte; EXPECT could print a message for each of the 307,200
      // pixels.
      for (std::size_t i = 3; i < sample.bytes.size(); i += 4) ASSERT_EQ(sample.bytes[i], 255) << i;
    }
  }
}

TEST(PixelConvert, PlaceholderCacheRedrawsOnlyForANewGeometry) {
  PlaceholderCache cache;
  Sample first(64, 48, 24, true, 0);
  cache.fill(first.picture);
  Sample direct(64, 48, 24, true, 0);
  draw_placeholder(direct.picture);
  EXPECT_EQ(first.bytes, direct.bytes);
  EXPECT_FALSE(cache.empty());

  // Same image size, other shape: must be redrawn, not copied.
  Sample reshaped(48, 64, 24, false, 0);
  // Both shapes take 9216 bytes, 192 × 48 and 144 × 64, so a cache that compared only the buffer
  // size would hand out the old picture.
  cache.fill(reshaped.picture);
  Sample reshaped_direct(48, 64, 24, false, 0);
  draw_placeholder(reshaped_direct.picture);
  EXPECT_EQ(reshaped.bytes, reshaped_direct.bytes);

  cache.clear();
  EXPECT_TRUE(cache.empty());
}

}  // namespace
}  // namespace quillonex::camera
