#include "desktop/app/app_icon.h"

#include <gtest/gtest.h>

namespace quillonex {
namespace {

RgbaImage solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  RgbaImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
  return image;
}

TEST(AppIcon, EmbeddedLogoIs256SquareAndBecomesA64SquareIcon) {
  auto logo = decode_png(embedded_logo_png());
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->width, 256);
  EXPECT_EQ(logo->height, 256);
  auto icon = window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 64);
  EXPECT_EQ(icon->height, 64);
  EXPECT_EQ(icon->pixels.size(), 64u * 64u * 4u);
}

TEST(AppIcon, BrokenPngDoesNotDecode) {
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decode_png(garbage));
}

TEST(Lanczos, FlatColourStaysFlat) {
  const RgbaImage out = resample_lanczos3(solid(256, 256, 10, 200, 77, 255), 64, 64);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    ASSERT_EQ(out.pixels[i], 10);
    ASSERT_EQ(out.pixels[i + 1], 200);
    ASSERT_EQ(out.pixels[i + 2], 77);
    ASSERT_EQ(out.pixels[i + 3], 255);
  }
}

TEST(Lanczos, HalvesOfAnEdgeStayOnTheirSideAndRingingIsClamped) {
  // Left half black, right half white: after a 4:1 reduction the outer
  // columns keep their colour, and the filter's ringing beside the edge
  // (below 0 on the dark side, above 255 on the bright side) is clamped
  // rather than wrapped around, so every column stays on its own side.
  RgbaImage edge = solid(256, 4, 0, 0, 0, 255);
  for (int y = 0; y < 4; ++y) {
    for (int x = 128; x < 256; ++x) {
      for (int c = 0; c < 3; ++c) edge.pixels[(y * 256 + x) * 4 + c] = 255;
    }
  }
  const RgbaImage out = resample_lanczos3(edge, 64, 1);
  ASSERT_EQ(out.pixels.size(), 64u * 4u);
  EXPECT_EQ(out.pixels[0], 0);
  EXPECT_EQ(out.pixels[63 * 4], 255);
  EXPECT_LT(out.pixels[28 * 4], 16);
  EXPECT_GT(out.pixels[35 * 4], 239);
  for (int x = 0; x < 64; ++x) {
    for (int c = 0; c < 3; ++c) {
      const int value = out.pixels[x * 4 + c];
      if (x < 32) {
        EXPECT_LT(value, 128) << "column " << x << " channel " << c;
      } else {
        EXPECT_GT(value, 127) << "column " << x << " channel " << c;
      }
    }
    EXPECT_EQ(out.pixels[x * 4 + 3], 255) << "alpha of column " << x;
  }
}

}  // namespace
}  // namespace quillonex
