/*
 * Compares the generated idle picture with a second, direct calculation of the same formulas. For
 * each pixel the reference computes a background, adds light from two wavy curves, and compresses
 * bright values; the test then allows a difference of one step per colour channel.
 */
#include "desktop/view/idle_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

namespace quillonex::desktop::view {
namespace {

// The picture's formulas written out once more, pixel by pixel, the plain way.
double reference_channel(int x, int y, int channel) {
  const double t = x / 960.0;
  const double y1 = 540 * (0.64 - 0.105 * std::sin(3.6 * t + 0.35) - 0.045 * std::cos(6.4 * t) - 0.04 * t);
  const double y2 = 540 * (0.79 - 0.085 * std::cos(4.1 * t + 1.9) - 0.032 * std::sin(7.1 * t));
  // Stays 0 in the top 28 % of the height and reaches 1 at the bottom edge.
  const double s = std::max(y / 540.0 - 0.28, 0.0) / 0.72;
  double rgb[3] = {9 + 19 * s * s, 9 + 5 * s * s, 11 + 6.5 * s * s};
  // Positive below the curve, since y grows downwards; the glow starts 24 pixels above it.
  const double d = y - y1;
  if (d > -24) {
    const double h = std::clamp(d / 226.8, 0.0, 1.0);
    const double i = d < 0 ? std::pow(d / 24 + 1, 2) * 0.32 : (1 - 0.45 * h) * 0.32 + 0.48 * std::exp(-0.022 * d);
    const double j = std::max(d / 12 + 1, 0.0);
    const double g1 = (0.18 * i + (0.34 - 0.12 * h) * (d >= 0 ? 1 : j * j)) * 1.04;
    rgb[0] += 112 * g1;
    rgb[1] += 15 * g1;
    rgb[2] += 18 * g1;
  }
  const double e = y - y2;
  if (e > -18) {
    const double g2 =
        (0.36 * 0.38 * std::exp(-0.14 * std::fabs(e)) + (e >= 0 ? 0.16 * (1 - 0.65 * std::clamp(e / 151.2, 0.0, 1.0)) : 0)) *
        1.04;
    rgb[0] += 188 * g2;
    rgb[1] += 132 * g2;
    rgb[2] += 110 * g2;
  }
  double v = rgb[channel];
  if (v <= 185) {
    v = std::max(v, 0.0);
  } else {
    // Bright values are compressed instead of cut off: 255 gives u = 1 and ends at about 230.
    const double u = (v - 185) / 70;
    v = 185 + 70 * u / (1 + 0.55 * u);
  }
  return std::clamp(v, 0.0, 255.0);
}

TEST(IdlePicture, MatchesTheFormulasWithinOneStep) {
  const RgbaImage image = make_idle_picture();
  ASSERT_EQ(image.width, 960u);
  ASSERT_EQ(image.height, 540u);
  ASSERT_EQ(image.pixels.size(), 960u * 540u * 4u);
  int worst = 0;
  for (int y = 0; y < 540; ++y) {
    for (int x = 0; x < 960; ++x) {
      const std::uint8_t* pixel = &image.pixels[(std::size_t(y) * 960 + x) * 4];
      for (int c = 0; c < 3; ++c) {
        // The reference is rounded down to a whole step before comparing, and the remaining
        // tolerance of one absorbs small rounding differences.
        const int difference = std::abs(int(pixel[c]) - int(std::floor(reference_channel(x, y, c))));
        worst = std::max(worst, difference);
        if (difference > 1) ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c;
      }
      // Alpha must be exactly opaque, and a mismatch ends the test at once.
      ASSERT_EQ(pixel[3], 255) << x << "," << y;
    }
  }
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace quillonex::desktop::view
