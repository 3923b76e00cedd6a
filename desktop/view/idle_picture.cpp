// The picture is background + two light bands, each band a function of the
// pixel's vertical distance to its wave. The waves depend on the column only
// and the background on the row only, so both are computed once per column
// or row; the per-pixel work is the bands' exponentials where they glow.
#include "desktop/view/idle_picture.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillonex::desktop::view {
namespace {

constexpr double kWidth = kIdleWidth;
constexpr double kHeight = kIdleHeight;

struct Colour {
  double r = 0;
  double g = 0;
  double b = 0;
};

double first_wave(double t) {
  return kHeight * (0.64 - 0.105 * std::sin(3.6 * t + 0.35) - 0.045 * std::cos(6.4 * t) - 0.04 * t);
}

double second_wave(double t) { return kHeight * (0.79 - 0.085 * std::cos(4.1 * t + 1.9) - 0.032 * std::sin(7.1 * t)); }

Colour background(double y) {
  const double s = std::max(y / kHeight - 0.28, 0.0) / 0.72;
  return Colour{9 + 19 * s * s, 9 + 5 * s * s, 11 + 6.5 * s * s};
}

// Strength of the first band at distance d below its wave (0 far above it).
double first_band(double d) {
  if (d <= -24) return 0;
  const double h = std::clamp(d / 226.8, 0.0, 1.0);
  const double above = d / 24 + 1;
  const double i = d < 0 ? above * above * 0.32 : (1 - 0.45 * h) * 0.32 + 0.48 * std::exp(-0.022 * d);
  const double j = std::max(d / 12 + 1, 0.0);
  return (0.18 * i + (0.34 - 0.12 * h) * (d >= 0 ? 1.0 : j * j)) * 1.04;
}

double second_band(double e) {
  if (e <= -18) return 0;
  const double below = e >= 0 ? 0.16 * (1 - 0.65 * std::clamp(e / 151.2, 0.0, 1.0)) : 0.0;
  return (0.36 * 0.38 * std::exp(-0.14 * std::abs(e)) + below) * 1.04;
}

// Soft shoulder above 185 so the bright core of the bands does not clip.
std::uint8_t tone_map(double v) {
  if (v > 185) {
    const double u = (v - 185) / 70;
    v = 185 + 70 * u / (1 + 0.55 * u);
  }
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

RgbaImage make_idle_picture() {
  std::array<double, kIdleWidth> wave1{};
  std::array<double, kIdleWidth> wave2{};
  for (std::uint32_t x = 0; x < kIdleWidth; ++x) {
    const double t = x / kWidth;
    wave1[x] = first_wave(t);
    wave2[x] = second_wave(t);
  }
  RgbaImage image{ByteVector(std::size_t{kIdleWidth} * kIdleHeight * 4), kIdleWidth, kIdleHeight};
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t y = 0; y < kIdleHeight; ++y) {
    const Colour base = background(y);
    for (std::uint32_t x = 0; x < kIdleWidth; ++x, out += 4) {
      const double g1 = first_band(y - wave1[x]);
      const double g2 = second_band(y - wave2[x]);
      out[0] = tone_map(base.r + 112 * g1 + 188 * g2);
      out[1] = tone_map(base.g + 15 * g1 + 132 * g2);
      out[2] = tone_map(base.b + 18 * g1 + 110 * g2);
      out[3] = 255;
    }
  }
  return image;
}

}  // namespace quillonex::desktop::view
