// Whole-image passes of the test camera picture. The background and the tone
// map run four pixels per step (float_lanes.h), one band of rows at a time;
// rows that no light band can reach are filled with their constant
// background colour.
#include "desktop/testcam/scene_passes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "desktop/testcam/float_lanes.h"

namespace quillonex::desktop::scene {
namespace {

using lanes::F4;
using lanes::I4;
using lanes::splat;

constexpr std::size_t kWidth = kSceneWidth;
constexpr std::size_t kHeight = kSceneHeight;
static_assert(kWidth % lanes::kWidth == 0);

bool any(I4 mask) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

// The compressed part of the tone curve, for values above 185, limited to 255.
F4 compress(F4 value) {
  const F4 over = (value - splat(185.0f)) * splat(1.0f / 70.0f);
  const F4 compressed = splat(185.0f) + splat(70.0f) * over / (splat(1.0f) + splat(0.55f) * over);
  return lanes::min(compressed, splat(255.0f));
}

F4 tone_bright(F4 value) { return lanes::select(value > splat(185.0f), compress(value), value); }

bool all(I4 mask) { return (mask[0] & mask[1] & mask[2] & mask[3]) != 0; }

// The first light band's strength (before its gain) at d rows below curve 1,
// `below` being e^(-0.022 d). Most of the band lies wholly below its curve,
// where the parts for above it drop out (the same values, fewer steps).
F4 first_band(F4 d, F4 below) {
  const F4 zero = splat(0.0f), one = splat(1.0f);
  const F4 h = lanes::clamp(d * splat(1.0f / 226.8f), 0.0f, 1.0f);
  const F4 i_below = (one - splat(0.45f) * h) * splat(0.32f) + splat(0.48f) * below;
  if (all(d >= zero)) return splat(0.18f) * i_below + (splat(0.34f) - splat(0.12f) * h);
  const I4 above = d < zero;
  const F4 lead = d * splat(1.0f / 24.0f) + one;
  const F4 i_above = lead * lead * splat(0.32f);
  const F4 i = lanes::select(above, i_above, i_below);
  const F4 j = lanes::max(d * splat(1.0f / 12.0f) + one, zero);
  const F4 edge = lanes::select(above, j * j, one);
  const F4 g1 = splat(0.18f) * i + (splat(0.34f) - splat(0.12f) * h) * edge;
  return lanes::select(d > splat(-24.0f), g1, zero);
}

// The second light band's strength (before its gain) at e rows below curve
// 2, `below` and `above` being e^(-0.14 e) and e^(0.14 e).
F4 second_band(F4 e, F4 below, F4 above) {
  const F4 zero = splat(0.0f), one = splat(1.0f);
  const F4 body = splat(0.16f) * (one - splat(0.65f) * lanes::clamp(e * splat(1.0f / 151.2f), 0.0f, 1.0f));
  const I4 under = e >= zero;
  if (all(under)) return splat(0.36f * 0.38f) * below + body;
  const F4 glow = splat(0.36f * 0.38f) * lanes::select(under, below, above);
  const F4 g2 = glow + lanes::select(under, body, zero);
  return lanes::select(e > splat(-18.0f), g2, zero);
}

}  // namespace

void compute_curves(float animation_time, std::span<float> curve1, std::span<float> curve2) {
  const float time = animation_time;
  for (std::size_t x = 0; x < kWidth; ++x) {
    const float t = static_cast<float>(x) / 960.0f;
    curve1[x] = 540.0f * (0.64f - 0.105f * std::sin(3.6f * t + 0.22f * time + 0.35f) -
                          0.045f * std::cos(6.4f * t - 0.16f * time) - 0.04f * t);
    curve2[x] = 540.0f * (0.79f - 0.085f * std::cos(4.1f * t - 0.19f * time + 1.9f) -
                          0.032f * std::sin(7.1f * t + 0.14f * time));
  }
}

void Background::begin(std::span<const float> curve1, std::span<const float> curve2, float gain_a, float gain_b) {
  curve1_ = curve1.data();
  curve2_ = curve2.data();
  gain_a_ = gain_a;
  gain_b_ = gain_b;
  // A band reaches a row only when some column's curve lies close enough above.
  highest1_ = *std::min_element(curve1.begin(), curve1.begin() + kWidth);
  highest2_ = *std::min_element(curve2.begin(), curve2.begin() + kWidth);
  // The exponentials of the bands follow each column down the rows by one
  // factor per row: e^(-0.022 d) below curve 1, e^(-0.14 e) below curve 2
  // and e^(0.14 e) above it (d and e grow by 1 per row).
  for (std::size_t x = 0; x < kWidth; ++x) {
    below1_[x] = std::exp(0.022f * curve1[x]);
    below2_[x] = std::exp(0.14f * curve2[x]);
    above2_[x] = std::exp(-0.14f * curve2[x]);
  }
}

void Background::fill(const Band& band) {
  const F4 step_below1 = splat(std::exp(-0.022f));
  const F4 step_below2 = splat(std::exp(-0.14f));
  const F4 step_above2 = splat(std::exp(0.14f));
  for (int y = band.top; y < band.bottom; ++y) {
    const float row = static_cast<float>(y);
    const float s = std::max(row / 540.0f - 0.28f, 0.0f) / 0.72f;
    const float base_red = 9.0f + 19.0f * s * s;
    const float base_green = 9.0f + 5.0f * s * s;
    const float base_blue = 11.0f + 6.5f * s * s;
    float* red = band.red + band.index(0, y);
    float* green = band.green + band.index(0, y);
    float* blue = band.blue + band.index(0, y);
    const bool band1 = row - highest1_ > -24.0f;
    const bool band2 = row - highest2_ > -18.0f;
    if (!band1 && !band2) {
      std::fill(red, red + kWidth, base_red);
      std::fill(green, green + kWidth, base_green);
      std::fill(blue, blue + kWidth, base_blue);
    } else {
      const F4 y_lanes = splat(row);
      for (std::size_t x = 0; x < kWidth; x += lanes::kWidth) {
        F4 r = splat(base_red), g = splat(base_green), b = splat(base_blue);
        // Each band only where it reaches some of these four columns.
        const F4 d = y_lanes - lanes::load(&curve1_[x]);
        if (band1 && any(d > splat(-24.0f))) {
          const F4 g1 = first_band(d, lanes::load(&below1_[x])) * splat(gain_a_);
          r += splat(112.0f) * g1;
          g += splat(15.0f) * g1;
          b += splat(18.0f) * g1;
        }
        const F4 e = y_lanes - lanes::load(&curve2_[x]);
        if (band2 && any(e > splat(-18.0f))) {
          const F4 g2 = second_band(e, lanes::load(&below2_[x]), lanes::load(&above2_[x])) * splat(gain_b_);
          r += splat(188.0f) * g2;
          g += splat(132.0f) * g2;
          b += splat(110.0f) * g2;
        }
        lanes::store(red + x, r);
        lanes::store(green + x, g);
        lanes::store(blue + x, b);
      }
    }
    for (std::size_t x = 0; x < kWidth; x += lanes::kWidth) {
      lanes::store(&below1_[x], lanes::load(&below1_[x]) * step_below1);
      lanes::store(&below2_[x], lanes::load(&below2_[x]) * step_below2);
      lanes::store(&above2_[x], lanes::load(&above2_[x]) * step_above2);
    }
  }
}

std::uint8_t tone(float value) {
  value = std::max(value, 0.0f);
  if (value > 185.0f) {
    const float over = (value - 185.0f) / 70.0f;
    value = 185.0f + 70.0f * over / (1.0f + 0.55f * over);
  }
  return static_cast<std::uint8_t>(std::min(value, 255.0f));
}

void tone_map(const Band& band, float brightness, ColourGains gains, std::span<std::uint8_t> rgba) {
  const F4 red_scale = splat(brightness * gains.red);
  const F4 green_scale = splat(brightness * gains.green);
  const F4 blue_scale = splat(brightness * gains.blue);
  const F4 zero = splat(0.0f);
  const F4 knee = splat(185.0f);
  const I4 opaque = I4{} + static_cast<std::int32_t>(0xFF000000u);
  const std::size_t count = static_cast<std::size_t>(band.bottom - band.top) * kWidth;
  std::uint8_t* out = rgba.data() + static_cast<std::size_t>(band.top) * kWidth * 4;
  for (std::size_t index = 0; index < count; index += lanes::kWidth) {
    F4 r = lanes::max(lanes::load(band.red + index) * red_scale, zero);
    F4 g = lanes::max(lanes::load(band.green + index) * green_scale, zero);
    F4 b = lanes::max(lanes::load(band.blue + index) * blue_scale, zero);
    // Most of the picture is darker than 185, where the curve is the
    // identity: the compression (a division) is only worked out when some
    // lane needs it.
    if (any((r > knee) | (g > knee) | (b > knee))) {
      r = tone_bright(r);
      g = tone_bright(g);
      b = tone_bright(b);
    }
    const I4 pixels = __builtin_convertvector(r, I4) | (__builtin_convertvector(g, I4) << 8) |
                      (__builtin_convertvector(b, I4) << 16) | opaque;  // bytes R, G, B, A in memory
    std::memcpy(out + index * 4, &pixels, sizeof pixels);
  }
}

void pixelate(std::span<std::uint8_t> rgba, std::uint32_t block) {
  if (block <= 1) return;
  for (std::size_t y = 0; y < kHeight; ++y) {
    const std::uint8_t* source_row = rgba.data() + (y - y % block) * kWidth * 4;
    std::uint8_t* row = rgba.data() + y * kWidth * 4;
    for (std::size_t x = 0; x < kWidth; ++x) {
      std::memcpy(row + x * 4, source_row + (x - x % block) * 4, 3);
    }
  }
}

namespace {

// One box pass along lines of `count` pixels `stride` bytes apart; `lines`
// such lines start `line_stride` bytes apart.
void box_pass(const std::uint8_t* source, std::uint8_t* target, std::size_t count, std::size_t stride,
              std::size_t lines, std::size_t line_stride, std::uint32_t radius) {
  const int r = static_cast<int>(radius);
  const int last = static_cast<int>(count) - 1;
  const std::uint32_t width = 2 * radius + 1;
  for (std::size_t line = 0; line < lines; ++line) {
    const std::uint8_t* in = source + line * line_stride;
    std::uint8_t* out = target + line * line_stride;
    for (int channel = 0; channel < 3; ++channel) {
      std::uint32_t sum = 0;
      for (int k = -r; k <= r; ++k) sum += in[static_cast<std::size_t>(std::clamp(k, 0, last)) * stride + channel];
      for (int i = 0; i <= last; ++i) {
        out[static_cast<std::size_t>(i) * stride + channel] = static_cast<std::uint8_t>(sum / width);
        const int leaving = std::clamp(i - r, 0, last);
        const int entering = std::clamp(i + r + 1, 0, last);
        sum += in[static_cast<std::size_t>(entering) * stride + channel];
        sum -= in[static_cast<std::size_t>(leaving) * stride + channel];
      }
    }
  }
}

}  // namespace

void box_blur(std::span<std::uint8_t> rgba, std::uint32_t radius) {
  if (radius == 0) return;
  std::vector<std::uint8_t> across(rgba.begin(), rgba.end());
  box_pass(rgba.data(), across.data(), kWidth, 4, kHeight, kWidth * 4, radius);
  box_pass(across.data(), rgba.data(), kHeight, kWidth * 4, kWidth, 4, radius);
}

}  // namespace quillonex::desktop::scene
