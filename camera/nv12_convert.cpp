/*
 * Builds NV12 from RGBA two output rows at a time, so one pass yields four luma values and one
 * chroma pair per block. FittedSource maps output pixels back to source pixels with the steps from
 * fit_inside and answers black in the bars, so scaling needs no buffer in between. The placeholder
 * goes through the same conversion and is then kept packed in Nv12PlaceholderCache until the size
 * changes or clear() is called. Functions that write to an output check it with valid_output
 * first.
 */
#include "camera/nv12_convert.h"

#include <algorithm>
#include <cstring>

#include "camera/pixel_convert.h"

namespace quillonex::camera {

namespace {

constexpr std::uint8_t kBlackRgba[4] = {0, 0, 0, 255};

std::size_t stride_of(const Nv12Picture& output) { return output.stride == 0 ? output.width : output.stride; }

// Even sizes let the converter take whole 2 × 2 blocks and keep the 3 / 2 exact: 640 × 480 at
// stride 640 needs 460800 bytes. The last row must have its full stride in the buffer too.
bool valid_output(const Nv12Picture& output) {
  if (output.width == 0 || output.height == 0 || output.width % 2 != 0 || output.height % 2 != 0) return false;
  const std::size_t stride = stride_of(output);
  return stride >= output.width && output.buffer.size() >= stride * output.height * 3 / 2;
}

// The source picture walked through the fitted area: which source pixel lands
// on an output pixel, or black outside the area.
class FittedSource {
 public:
  FittedSource(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, const FitArea& fit)
      : rgba_(rgba), width_(width), height_(height), fit_(fit) {}

  // The source row shown on output row y, or null for a bar row.
  const std::uint8_t* row(std::uint32_t y) const {
    if (y < fit_.top || y >= fit_.top + fit_.height) return nullptr;
    // step_y carries 16 fraction bits: 480 source rows over 720 fitted ones give 43690, so fitted
    // row 719 reads source row (719 × 43690) >> 16 = 479.
    const std::uint64_t source_y = std::min<std::uint64_t>(((y - fit_.top) * fit_.step_y) >> 16, height_ - 1);
    return rgba_ + source_y * width_ * 4;
  }
  // The RGBA pixel shown at column x of a row row() returned.
  const std::uint8_t* pixel(const std::uint8_t* source_row, std::uint32_t x) const {
    // The null test comes first so that bar rows and side bars get the same answer and the caller
    // need not treat null rows itself.
    if (source_row == nullptr || x < fit_.left || x >= fit_.left + fit_.width) return kBlackRgba;
    const std::uint64_t source_x = std::min<std::uint64_t>(((x - fit_.left) * fit_.step_x) >> 16, width_ - 1);
    return source_row + source_x * 4;
  }

 private:
  const std::uint8_t* rgba_;
  std::uint64_t width_;
  std::uint32_t height_;
  FitArea fit_;
};

}  // namespace

std::size_t nv12_size(std::uint32_t width, std::uint32_t height) { return std::size_t{width} * height * 3 / 2; }

std::uint8_t luma_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Adding 128 rounds the shift. White gives (220 × 255 + 128) >> 8 = 219, plus 16 makes 235;
  // black gives 16.
  return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

Chroma chroma_of_block(std::uint32_t r_sum, std::uint32_t g_sum, std::uint32_t b_sum) {
  const auto r = static_cast<std::int32_t>(r_sum), g = static_cast<std::int32_t>(g_sum),
             b = static_cast<std::int32_t>(b_sum);
  // The four pixels' sums: dividing by 4 × 256 with rounding (C++20 shifts
  // negative values arithmetically).
  const std::int32_t cb = ((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128;
  // In each formula the weights add up to zero, so a grey block gives 128 twice. A pure red block
  // (R sum 1020) gives cb = ((-38760 + 512) >> 10) + 128 = 90 and cr = ((114240 + 512) >> 10) +
  // 128 = 240.
  const std::int32_t cr = ((112 * r - 94 * g - 18 * b + 512) >> 10) + 128;
  return {static_cast<std::uint8_t>(cb), static_cast<std::uint8_t>(cr)};
}

void convert_picture_nv12(std::span<const std::uint8_t> rgba, std::uint32_t source_width,
                          std::uint32_t source_height, const Nv12Picture& output) {
  // A zero source size has to stop here, because FittedSource clamps to width - 1 and height - 1,
  // which would wrap around.
  if (source_width == 0 || source_height == 0 || !valid_output(output)) return;
  if (rgba.size() < std::uint64_t{source_width} * source_height * 4) return;
  const FittedSource source(rgba.data(), source_width, source_height,
                            fit_inside(source_width, source_height, output.width, output.height));
  const std::size_t stride = stride_of(output);
  std::uint8_t* luma = output.buffer.data();
  std::uint8_t* chroma = luma + stride * output.height;
  for (std::uint32_t y = 0; y < output.height; y += 2) {
    const std::uint8_t* upper = source.row(y);
    const std::uint8_t* lower = source.row(y + 1);
    std::uint8_t* luma_upper = luma + y * stride;
    std::uint8_t* luma_lower = luma_upper + stride;
    std::uint8_t* chroma_row = chroma + (y / 2) * stride;
    for (std::uint32_t x = 0; x < output.width; x += 2) {
      // Bar pixels enter the block as black, so a block across the picture's edge gets chroma
      // averaged from both, while luma stays per pixel.
      const std::uint8_t* block[4] = {source.pixel(upper, x), source.pixel(upper, x + 1), source.pixel(lower, x),
                                      source.pixel(lower, x + 1)};
      std::uint32_t r = 0, g = 0, b = 0;
      for (const std::uint8_t* p : block) {
        r += p[0];
        g += p[1];
        b += p[2];
      }
      luma_upper[x] = luma_of(block[0][0], block[0][1], block[0][2]);
      luma_upper[x + 1] = luma_of(block[1][0], block[1][1], block[1][2]);
      luma_lower[x] = luma_of(block[2][0], block[2][1], block[2][2]);
      luma_lower[x + 1] = luma_of(block[3][0], block[3][1], block[3][2]);
      const Chroma pair = chroma_of_block(r, g, b);
      chroma_row[x] = pair.cb;
      chroma_row[x + 1] = pair.cr;
    }
  }
}

void draw_placeholder_nv12(const Nv12Picture& output) {
  if (!valid_output(output)) return;
  // The bars are drawn once per size, so an RGB copy in between costs nothing
  // that matters: B, G, R, 255 top-down, turned into RGBA, then converted.
  std::vector<std::uint8_t> bars(std::size_t{output.width} * output.height * 4);
  draw_placeholder({bars, output.width, output.height, 32, false});
  for (std::size_t i = 0; i < bars.size(); i += 4) std::swap(bars[i], bars[i + 2]);
  // Source and output sizes are equal here, so there are no bars and the step is exactly 65536:
  // every pixel maps to itself.
  convert_picture_nv12(bars, output.width, output.height, output);
}

void Nv12PlaceholderCache::fill(const Nv12Picture& output) {
  if (!valid_output(output)) return;
  const std::size_t size = nv12_size(output.width, output.height);
  // The byte count alone can't tell shapes apart: 640 × 480 and 480 × 640 both take 460800 bytes.
  if (picture_.size() != size || width_ != output.width || height_ != output.height) {
    picture_.assign(size, 0);
    width_ = output.width;
    height_ = output.height;
    draw_placeholder_nv12({picture_, output.width, output.height});
  }
  const std::size_t stride = stride_of(output);
  if (stride == output.width) {
    std::memcpy(output.buffer.data(), picture_.data(), size);
    return;
  }
  // Kept packed; every luma and chroma row copied into the wider pitch.
  for (std::size_t row = 0; row < std::size_t{output.height} * 3 / 2; ++row) {
    std::memcpy(output.buffer.data() + row * stride, picture_.data() + row * output.width, output.width);
  }
}

// Resetting the remembered size forces a redraw on the next fill(); the vector keeps its capacity
// for it.
void Nv12PlaceholderCache::clear() {
  picture_.clear();
  width_ = height_ = 0;
}

}  // namespace quillonex::camera
