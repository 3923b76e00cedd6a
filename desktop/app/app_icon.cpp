/*
 * Turns the embedded PNG logo into pixels and shrinks it to the window icon. window_icon decodes
 * the logo and, unless it already has the icon's size, filters it in two passes, first along the
 * rows and then along the columns. taps_for works out beforehand which source pixels feed each
 * output position and with what weights, so both passes only multiply and add.
 */
#include "desktop/app/app_icon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <stb_image.h>

namespace quillonex {
namespace assets {
extern const std::uint8_t logo_png[];
extern const std::size_t logo_png_size;
}  // namespace assets

namespace {

constexpr double kLobes = 3.0;

double lanczos3(double x) {
  x = std::abs(x);
  // The formula below divides by x squared, so zero needs its limit value, 1.
  if (x < 1e-9) return 1.0;
  if (x >= kLobes) return 0.0;
  const double pi_x = std::numbers::pi * x;
  return kLobes * std::sin(pi_x) * std::sin(pi_x / kLobes) / (pi_x * pi_x);
}

// Weights of one output position along one axis.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// Pixel centres sit at half positions, hence the two 0.5 terms. Shrinking 256 to 64 gives scale 4
// and support 12; output 0 is centred at 1.5 and would reach from -10 to 13, but the image edge
// cuts that to 0 to 13, so 14 weights remain. source_size must be at least 1, or the clamp has no
// valid range.
std::vector<Taps> taps_for(int source_size, int target_size) {
  const double scale = static_cast<double>(source_size) / target_size;
  const double support = kLobes * std::max(1.0, scale);  // widen the filter when shrinking
  const double stretch = std::max(1.0, scale);
  std::vector<Taps> all(static_cast<std::size_t>(target_size));
  for (int out = 0; out < target_size; ++out) {
    const double center = (out + 0.5) * scale - 0.5;
    const int first = static_cast<int>(std::floor(center - support)) + 1;
    const int last = static_cast<int>(std::ceil(center + support)) - 1;
    Taps& taps = all[static_cast<std::size_t>(out)];
    taps.first = std::clamp(first, 0, source_size - 1);
    double sum = 0;
    for (int in = taps.first; in <= std::min(last, source_size - 1); ++in) {
      const double weight = lanczos3((in - center) / stretch);
      taps.weights.push_back(weight);
      sum += weight;
    }
    // Dividing by the sum makes the weights add up to 1, so a flat colour keeps its value even
    // where the edge has cut taps off.
    if (sum != 0) {
      for (double& weight : taps.weights) weight /= sum;
    }
  }
  return all;
}

}  // namespace

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  int width = 0, height = 0, channels = 0;
  // The last argument makes stb_image deliver four channels whatever the file holds, and the size
  // of the copy below relies on that.
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (!pixels) return std::nullopt;
  RgbaImage image{width, height, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)};
  stbi_image_free(pixels);
  return image;
}

RgbaImage resample_lanczos3(const RgbaImage& source, int width, int height) {
  const auto columns = taps_for(source.width, width);
  const auto rows = taps_for(source.height, height);
  // Horizontal pass into floating point, then vertical pass with rounding.
  std::vector<double> horizontal(static_cast<std::size_t>(width) * source.height * 4);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Taps& taps = columns[static_cast<std::size_t>(x)];
      for (std::size_t i = 0; i < taps.weights.size(); ++i) {
        const std::size_t from = (static_cast<std::size_t>(y) * source.width + taps.first + i) * 4;
        const std::size_t to = (static_cast<std::size_t>(y) * width + x) * 4;
        for (int c = 0; c < 4; ++c) horizontal[to + c] += taps.weights[i] * source.pixels[from + c];
      }
    }
  }
  RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const Taps& taps = rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < width; ++x) {
      double sum[4] = {};
      for (std::size_t i = 0; i < taps.weights.size(); ++i) {
        // The intermediate rows are already width pixels wide, so the step between rows is the
        // target width, not the source's.
        const std::size_t from = ((taps.first + i) * static_cast<std::size_t>(width) + x) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += taps.weights[i] * horizontal[from + c];
      }
      // The filter's negative lobes can overshoot near sharp edges: 260 becomes 255 and -7 becomes
      // 0, where a bare cast would wrap around.
      for (int c = 0; c < 4; ++c) {
        out.pixels[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
      }
    }
  }
  return out;
}

std::span<const std::uint8_t> embedded_logo_png() { return {assets::logo_png, assets::logo_png_size}; }

std::optional<RgbaImage> window_icon() {
  auto logo = decode_png(embedded_logo_png());
  if (!logo) return std::nullopt;
  if (logo->width == 64 && logo->height == 64) return logo;
  return resample_lanczos3(*logo, 64, 64);
}

}  // namespace quillonex
