// The window icon and the logo: decoding of the embedded PNG and the 3-lobe
// Lanczos resampling that makes the 64 x 64 icon from the 256 x 256 art.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillonex {

// RGBA, 8 bits per channel, rows top to bottom, tightly packed.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes a PNG held in memory; nothing when it does not decode.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png);
// Resamples with a separable 3-lobe Lanczos filter (widened when shrinking).
RgbaImage resample_lanczos3(const RgbaImage& source, int width, int height);
// The logo embedded at build time.
std::span<const std::uint8_t> embedded_logo_png();
// The 64 x 64 window icon made from the logo; the logo as is when it is
// already 64 x 64; nothing when it does not decode.
std::optional<RgbaImage> window_icon();

}  // namespace quillonex
