/*
 * Shrinks an RGBA picture by one whole-number factor applied to both sides. The reduction checks
 * that the span covers the stated size, takes the factor from the longer side, then copies,
 * averages or samples. The size query uses the same factor, so it predicts the result's dimensions
 * without touching pixels.
 */
#include "desktop/publish/preview.h"

#include <algorithm>
#include <cstddef>

namespace quillonex::desktop {
namespace {

std::uint32_t reduction_factor(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t side = std::max(width, height);
  if (side <= kPreviewMaxSide) return 1;
  // Rounds up so the longer side stays within the limit: 1920 gives 2879 / 960 = 2, while 1921
  // gives 2880 / 960 = 3.
  return (side + kPreviewMaxSide - 1) / kPreviewMaxSide;
}

// Rounding up gives a partial last block its own output pixel, so a thin side never drops to 0: 1
// over 3 gives 1.
std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }

// f = 2: each output pixel averages its 2 x 2 block; the last row or column
// stands in for a missing neighbour at an odd edge.
void average_2x2(const RgbaView& source, PreviewPicture& out) {
  const std::size_t stride = std::size_t{source.width} * 4;
  const std::uint8_t* pixels = source.pixels.data();
  std::uint8_t* target = out.pixels.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* row0 = pixels + std::size_t{2 * y} * stride;
    const std::uint8_t* row1 = pixels + std::size_t{std::min(2 * y + 1, source.height - 1)} * stride;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::size_t left = std::size_t{2 * x} * 4;
      const std::size_t right = std::size_t{std::min(2 * x + 1, source.width - 1)} * 4;
      for (int channel = 0; channel < 3; ++channel) {
        const unsigned sum = row0[left + channel] + row0[right + channel] + row1[left + channel] + row1[right + channel];
        // Adding 2 before the shift rounds to nearest: a sum of 7 becomes 2, where plain shifting
        // would give 1.
        target[channel] = static_cast<std::uint8_t>((sum + 2) >> 2);
      }
      target[3] = 255;
      target += 4;
    }
  }
}

// f > 2: nearest sampling, every f-th pixel.
void sample_nearest(const RgbaView& source, std::uint32_t factor, PreviewPicture& out) {
  const std::size_t stride = std::size_t{source.width} * 4;
  const std::uint8_t* pixels = source.pixels.data();
  std::uint8_t* target = out.pixels.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // The product is widened to 64 bits so it cannot wrap before the clamp to the last row.
    const std::uint8_t* row = pixels + std::size_t{std::min<std::uint64_t>(std::uint64_t{y} * factor, source.height - 1)} * stride;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint8_t* pixel = row + std::min<std::uint64_t>(std::uint64_t{x} * factor, source.width - 1) * 4;
      target[0] = pixel[0];
      target[1] = pixel[1];
      target[2] = pixel[2];
      target[3] = 255;
      target += 4;
    }
  }
}

}  // namespace

PictureSize preview_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const std::uint32_t factor = reduction_factor(width, height);
  return {ceil_div(width, factor), ceil_div(height, factor)};
}

PreviewPicture reduce_for_preview(const RgbaView& source) {
  PreviewPicture out;
  const std::size_t source_bytes = std::size_t{source.width} * source.height * 4;
  // Returns before the dimensions are set, so a rejected source yields 0 x 0 with no pixels.
  if (source_bytes == 0 || source.pixels.size() < source_bytes) return out;
  const std::uint32_t factor = reduction_factor(source.width, source.height);
  const PictureSize size = preview_size(source.width, source.height);
  out.width = size.width;
  out.height = size.height;
  if (factor == 1) {
    // Copies only the bytes the dimensions cover; any tail of a longer span is dropped.
    out.pixels.assign(source.pixels.begin(), source.pixels.begin() + static_cast<std::ptrdiff_t>(source_bytes));
    return out;
  }
  // Must come before both helpers, which write through the raw data pointer and never grow the
  // buffer.
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  if (factor == 2) {
    average_2x2(source, out);
  } else {
    sample_nearest(source, factor, out);
  }
  return out;
}

}  // namespace quillonex::desktop
