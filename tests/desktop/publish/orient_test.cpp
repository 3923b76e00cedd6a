/*
 * Checks orient(), which turns and mirrors RGBA pictures, against a slow reference that copies one
 * pixel at a time. The reference takes its source positions from a table with one formula per
 * combination of rotation and mirrors, and random pictures of many shapes are run through both.
 * Separate tests cover how odd angles are reduced, the one case that is a plain transpose, and the
 * refusals that must leave the output untouched.
 */
#include "desktop/publish/orient.h"

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillonex::desktop {
namespace {

using Pixels = std::vector<std::uint8_t>;

struct SourcePixel {
  std::uint32_t row;
  std::uint32_t column;
};
// (destination row, destination column, W, H) -> source pixel, written out
// cell by cell from the orientation table.
using Mapping = std::function<SourcePixel(std::uint32_t r, std::uint32_t c, std::uint32_t W, std::uint32_t H)>;

// The mapping runs backwards, from destination to source, so a loop over the destination fills
// each pixel exactly once.
struct OrientCase {
  std::uint16_t rotation;
  bool mirror_horizontal;
  bool mirror_vertical;
  Mapping source_of;
};

const std::vector<OrientCase>& table() {
  using R = std::uint32_t;
  // Four rotations times four mirror settings. The mirrors act on the source before the turn:
  // plain 90 reads (H - 1 - c, r), and the horizontal mirror changes the source column r into W -
  // 1 - r. The turn is clockwise, since the top left output pixel at 90 comes from row H - 1,
  // column 0, the bottom left of the source.
  static const std::vector<OrientCase> cases = {
      {0, false, false, [](R r, R c, R, R) { return SourcePixel{r, c}; }},
      {0, true, false, [](R r, R c, R W, R) { return SourcePixel{r, W - 1 - c}; }},
      {0, false, true, [](R r, R c, R, R H) { return SourcePixel{H - 1 - r, c}; }},
      {0, true, true, [](R r, R c, R W, R H) { return SourcePixel{H - 1 - r, W - 1 - c}; }},
      {90, false, false, [](R r, R c, R, R H) { return SourcePixel{H - 1 - c, r}; }},
      {90, true, false, [](R r, R c, R W, R H) { return SourcePixel{H - 1 - c, W - 1 - r}; }},
      {90, false, true, [](R r, R c, R, R) { return SourcePixel{c, r}; }},
      {90, true, true, [](R r, R c, R W, R) { return SourcePixel{c, W - 1 - r}; }},
      {180, false, false, [](R r, R c, R W, R H) { return SourcePixel{H - 1 - r, W - 1 - c}; }},
      {180, true, false, [](R r, R c, R, R H) { return SourcePixel{H - 1 - r, c}; }},
      {180, false, true, [](R r, R c, R W, R) { return SourcePixel{r, W - 1 - c}; }},
      {180, true, true, [](R r, R c, R, R) { return SourcePixel{r, c}; }},
      {270, false, false, [](R r, R c, R W, R) { return SourcePixel{c, W - 1 - r}; }},
      {270, true, false, [](R r, R c, R, R) { return SourcePixel{c, r}; }},
      {270, false, true, [](R r, R c, R W, R H) { return SourcePixel{H - 1 - c, W - 1 - r}; }},
      {270, true, true, [](R r, R c, R, R H) { return SourcePixel{H - 1 - c, r}; }},
  };
  return cases;
}

Pixels random_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Pixels pixels(std::size_t{width} * height * 4);
  for (auto& byte : pixels) byte = static_cast<std::uint8_t>(generator());
  return pixels;
}

// A quarter turn swaps the sides, so destination offsets use out_width and source offsets use W.
// For 5 x 3 at 90 the output is 3 x 5, and its first pixel comes from row 2, column 0, byte offset
// (2 * 5 + 0) * 4 = 40.
Pixels reference(const Pixels& source, std::uint32_t W, std::uint32_t H, const OrientCase& orientation) {
  const bool turned = orientation.rotation == 90 || orientation.rotation == 270;
  const std::uint32_t out_width = turned ? H : W;
  const std::uint32_t out_height = turned ? W : H;
  Pixels out(source.size());
  for (std::uint32_t r = 0; r < out_height; ++r) {
    for (std::uint32_t c = 0; c < out_width; ++c) {
      const SourcePixel from = orientation.source_of(r, c, W, H);
      std::memcpy(&out[(std::size_t{r} * out_width + c) * 4], &source[(std::size_t{from.row} * W + from.column) * 4],
                  4);
    }
  }
  return out;
}

std::string describe(const OrientCase& orientation, std::uint32_t W, std::uint32_t H) {
  return std::to_string(W) + "x" + std::to_string(H) + " rotation " + std::to_string(orientation.rotation) +
         (orientation.mirror_horizontal ? " mirror-h" : "") + (orientation.mirror_vertical ? " mirror-v" : "");
}

// Sizes around the vector width (4), the tiles (16 or 32 rows by 512
// columns), rows whose bytes are or are not a multiple of 16 and 64 (which
// pick the store kind and tile height), and odd shapes.
const std::vector<std::pair<std::uint32_t, std::uint32_t>> kSizes = {
    {1, 1}, {1, 7}, {7, 1}, {4, 4}, {5, 3}, {32, 32}, {33, 31}, {67, 45}, {128, 9}, {100, 130}, {530, 48}, {600, 40}};

TEST(Orient, EveryCaseMatchesTheTableAtEverySize) {
  std::uint32_t seed = 1;
  for (const auto& [W, H] : kSizes) {
    const Pixels source = random_picture(W, H, seed++);
    for (const OrientCase& orientation : table()) {
      // Filled with 0xEE, so that pixels orient() fails to write do not match the random source.
      Pixels out(source.size(), 0xEE);
      ASSERT_TRUE(orient(source, W, H, orientation.rotation, orientation.mirror_horizontal,
                         orientation.mirror_vertical, out));
      ASSERT_EQ(out, reference(source, W, H, orientation)) << describe(orientation, W, H);
    }
  }
}

TEST(Orient, RotationIsTakenModulo360AndOnlyQuarterTurnsRotate) {
  // The sides differ, so a turn that happens when it should not, or the reverse, cannot pass by
  // symmetry.
  const std::uint32_t W = 9, H = 6;
  const Pixels source = random_picture(W, H, 77);
  // Uses EXPECT because the lambda returns a value, and a googletest ASSERT can only be used where
  // the function returns void.
  const auto oriented = [&](std::uint16_t rotation) {
    Pixels out(source.size());
    EXPECT_TRUE(orient(source, W, H, rotation, false, false, out));
    return out;
  };
  EXPECT_EQ(oriented(450), oriented(90));
  // 630 - 360 = 270, so a full extra turn changes nothing.
  EXPECT_EQ(oriented(630), oriented(270));
  EXPECT_EQ(oriented(360), source);
  EXPECT_EQ(oriented(45), source);
  EXPECT_EQ(oriented(65535), source);  // 65535 mod 360 = 15

  EXPECT_EQ(oriented_size(1920, 1080, 90), (PictureSize{1080, 1920}));
  EXPECT_EQ(oriented_size(1920, 1080, 450), (PictureSize{1080, 1920}));
  EXPECT_EQ(oriented_size(1920, 1080, 270), (PictureSize{1080, 1920}));
  EXPECT_EQ(oriented_size(1920, 1080, 180), (PictureSize{1920, 1080}));
  EXPECT_EQ(oriented_size(1920, 1080, 45), (PictureSize{1920, 1080}));
}

TEST(Orient, NinetyWithOnlyTheVerticalMirrorIsATranspose) {
  const std::uint32_t W = 37, H = 21;
  const Pixels source = random_picture(W, H, 5);
  Pixels out(source.size());
  ASSERT_TRUE(orient(source, W, H, 90, false, true, out));
  // The turned picture has W rows of H pixels, hence the swapped bounds. The comparison is written
  // without the table, so a mistake in the table's entry would not hide here.
  for (std::uint32_t r = 0; r < W; ++r) {
    for (std::uint32_t c = 0; c < H; ++c) {
      ASSERT_EQ(std::memcmp(&out[(std::size_t{r} * H + c) * 4], &source[(std::size_t{c} * W + r) * 4], 4), 0);
    }
  }
}

TEST(Orient, ShortBuffersOrEmptyPicturesWriteNothing) {
  const std::uint32_t W = 8, H = 8;
  const Pixels source = random_picture(W, H, 9);
  // The output is compared with this copy after each refusal, which shows that the sizes are
  // checked before the first pixel is written.
  const Pixels untouched(source.size(), 0xAB);

  Pixels out = untouched;
  // The source is one byte short of the 256 that 8 x 8 pixels need; the next call shortens the
  // output instead.
  EXPECT_FALSE(orient(std::span(source).first(source.size() - 1), W, H, 90, false, false, out));
  EXPECT_EQ(out, untouched);
  EXPECT_FALSE(orient(source, W, H, 0, false, false, std::span(out).first(out.size() - 1)));
  EXPECT_EQ(out, untouched);
  // Both buffers are long enough here, so the refusal can only come from the zero width.
  EXPECT_FALSE(orient(source, 0, H, 0, false, false, out));
  EXPECT_EQ(out, untouched);
}

}  // namespace
}  // namespace quillonex::desktop
