/*
 * Checks how a published picture is reduced to a preview whose longer side is at most 960 pixels.
 * preview_size() gives the dimensions, and reduce_for_preview() then copies, averages 2 x 2 blocks
 * or samples every f-th pixel, depending on the reduction factor. Each path is compared with a
 * plain calculation on a picture whose channels encode their position.
 */
#include "desktop/publish/preview.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillonex::desktop {
namespace {

// Red holds x, green y and blue a mix of both, all modulo 256, so a wrong source pixel shows up.
// The alpha of 17 tells a copied pixel from a reduced one, which gets 255.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x * 3 + y * 7);
      p[3] = 17;
    }
  }
  return pixels;
}

const std::uint8_t* at(const PreviewPicture& preview, std::uint32_t x, std::uint32_t y) {
  return &preview.pixels[(std::size_t{y} * preview.width + x) * 4];
}

TEST(Preview, Sizes) {
  struct Case {
    std::uint32_t width, height, out_width, out_height;
  };
  // The factor is the longer side divided by 960, rounded up, and both sides are divided by it,
  // again rounding up. 1921 gives factor 3 and 1921 / 3 becomes 641; 5000 gives factor 6 and 834,
  // while the side of 1 stays 1.
  const Case cases[] = {{960, 540, 960, 540},   {961, 540, 481, 270},   {1920, 1080, 960, 540},
                        {1921, 1080, 641, 360}, {3840, 2160, 960, 540}, {1080, 1920, 540, 960},
                        {1, 5000, 1, 834},      {0, 10, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(preview_size(c.width, c.height), (PictureSize{c.out_width, c.out_height})) << c.width << "x" << c.height;
  }
}

TEST(Preview, SmallPicturesAreCopiedUnchanged) {
  const auto pixels = picture(960, 2);
  const PreviewPicture preview = reduce_for_preview({pixels, 960, 2});
  EXPECT_EQ(preview.width, 960u);
  EXPECT_EQ(preview.height, 2u);
  EXPECT_EQ(preview.pixels, pixels);  // alpha included
}

TEST(Preview, HalvingAveragesEachBlockAndReusesTheLastRowAndColumn) {
  // 1001 x 3: odd both ways, so the last output column and row lean on the edge.
  const std::uint32_t width = 1001, height = 3;
  const auto pixels = picture(width, height);
  const PreviewPicture preview = reduce_for_preview({pixels, width, height});
  ASSERT_EQ(preview.width, 501u);
  ASSERT_EQ(preview.height, 2u);
  auto source = [&](std::uint32_t x, std::uint32_t y, int channel) {
    return unsigned{pixels[(std::size_t{y} * width + x) * 4 + channel]};
  };
  for (std::uint32_t y = 0; y < preview.height; ++y) {
    for (std::uint32_t x = 0; x < preview.width; ++x) {
      // At x = 500 the right neighbour would be column 1001, so column 1000 is used twice. In the
      // bottom right corner all four samples are the same pixel.
      const std::uint32_t x1 = std::min(2 * x + 1, width - 1), y1 = std::min(2 * y + 1, height - 1);
      for (int channel = 0; channel < 3; ++channel) {
        const unsigned sum = source(2 * x, 2 * y, channel) + source(x1, 2 * y, channel) +
                             source(2 * x, y1, channel) + source(x1, y1, channel);
        // Adding 2 rounds halves up: a sum of 6 gives 2, not 1.
        ASSERT_EQ(at(preview, x, y)[channel], (sum + 2) >> 2) << x << "," << y << " channel " << channel;
      }
      ASSERT_EQ(at(preview, x, y)[3], 255);
    }
  }
}

TEST(Preview, LargePicturesAreSampledEveryFthPixel) {
  // 2000 / 960 rounds up to 3. The last samples taken are column 666 * 3 = 1998 and row 2 * 3 = 6.
  const std::uint32_t width = 2000, height = 7;  // f = 3
  const auto pixels = picture(width, height);
  const PreviewPicture preview = reduce_for_preview({pixels, width, height});
  ASSERT_EQ(preview.width, 667u);
  ASSERT_EQ(preview.height, 3u);
  for (std::uint32_t y = 0; y < preview.height; ++y) {
    for (std::uint32_t x = 0; x < preview.width; ++x) {
      const std::uint8_t* source = &pixels[(std::size_t{std::min(y * 3, height - 1)} * width + std::min(x * 3, width - 1)) * 4];
      ASSERT_EQ(at(preview, x, y)[0], source[0]);
      ASSERT_EQ(at(preview, x, y)[1], source[1]);
      ASSERT_EQ(at(preview, x, y)[2], source[2]);
      ASSERT_EQ(at(preview, x, y)[3], 255);
    }
  }
}

TEST(Preview, ShortPixelBuffersGiveNothing) {
  const auto pixels = picture(1000, 2);
  // One byte less than the 8000 that 1000 x 2 pixels need.
  EXPECT_TRUE(reduce_for_preview({std::span(pixels).first(pixels.size() - 1), 1000, 2}).pixels.empty());
  EXPECT_TRUE(reduce_for_preview({{}, 0, 0}).pixels.empty());
}

}  // namespace
}  // namespace quillonex::desktop
