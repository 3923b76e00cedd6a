/*
 * Turns RGBA pictures into 24- or 32-bit blue-first rows and draws the placeholder bars in the
 * same formats. output_rows checks an output and resolves its stride and row order; conversion,
 * drawing and the cache go through it before they write. convert_picture then takes a whole-row
 * kernel when the sizes match, or samples pixel by pixel through the area fit_inside computes.
 * PlaceholderCache keeps one packed drawing and copies it out for as long as size and depth stay
 * the same.
 */
#include "camera/pixel_convert.h"

#include <algorithm>
#include <array>
#include <cstring>


namespace quillonex::camera {

// Rounds a row up to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes, and (15 + 3)
// with the low two bits cleared is 16. The sum is made in 64 bits so that a large width doesn't
// wrap before rounding.
std::uint32_t row_bytes(std::uint32_t width, std::uint16_t bits_per_pixel) {
  const std::uint64_t bytes = std::uint64_t{bits_per_pixel} / 8 * width + 3;
  return static_cast<std::uint32_t>(bytes & ~std::uint64_t{3});
}

// ---------------------------------------------------------------------------
// Row kernels

namespace row_kernels {

// The source's alpha is ignored; the fourth byte is 255 whatever it held.
void rgba_to_bgrx_scalar(const std::uint8_t* rgba, std::uint8_t* bgrx, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    bgrx[i * 4 + 0] = rgba[i * 4 + 2];
    bgrx[i * 4 + 1] = rgba[i * 4 + 1];
    bgrx[i * 4 + 2] = rgba[i * 4 + 0];
    bgrx[i * 4 + 3] = 255;
  }
}

// The processor is asked once, on the first call, and the answer is kept; C++ makes that
// initialisation safe across threads. On other architectures the answer is false, which selects
// the scalar kernel.
bool avx2_available() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
#else
  return false;
#endif
}

}  // namespace row_kernels

namespace {

using RowKernel = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

RowKernel same_size_32_kernel() {
  static const RowKernel kernel =
      row_kernels::avx2_available() ? row_kernels::rgba_to_bgrx_avx2 : row_kernels::rgba_to_bgrx_scalar;
  return kernel;
}

// Writes exactly three bytes per pixel, so the bytes that pad a row to its stride are left as they
// were.
void rgba_to_bgr_row(const std::uint8_t* rgba, std::uint8_t* bgr, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    bgr[i * 3 + 0] = rgba[i * 4 + 2];
    bgr[i * 3 + 1] = rgba[i * 4 + 1];
    bgr[i * 3 + 2] = rgba[i * 4 + 0];
  }
}

// ---------------------------------------------------------------------------
// Output geometry

struct OutputRows {
  std::uint8_t* base;
  std::uint32_t stride;
  std::uint32_t height;
  std::uint32_t bytes_per_pixel;
  bool bottom_up;

  // Buffer row of picture row `y` (0 = top as shown).
  std::uint8_t* row(std::uint32_t y) const {
    // A bottom-up buffer stores the lowest picture row first: with height 480, picture row 0 goes
    // to stored row 479.
    const std::uint32_t stored = bottom_up ? height - 1 - y : y;
    return base + std::size_t{stored} * stride;
  }
};

bool valid_depth(std::uint16_t bits) { return bits == 24 || bits == 32; }

// Rows of the output, or nothing when the buffer cannot hold the picture.
bool output_rows(const OutputPicture& output, OutputRows& rows) {
  if (output.width == 0 || output.height == 0 || !valid_depth(output.bits_per_pixel)) return false;
  const std::uint32_t packed = row_bytes(output.width, output.bits_per_pixel);
  const std::uint32_t stride = output.stride == 0 ? packed : output.stride;
  // A stride shorter than a packed row would make rows overlap. The size test is in 64 bits and
  // counts the full stride for the last row as well. `rows` is set only after both pass.
  if (stride < packed || output.buffer.size() < std::uint64_t{stride} * output.height) return false;
  rows = {output.buffer.data(), stride, output.height, output.bits_per_pixel / 8u, output.bottom_up};
  return true;
}

void fill_black(std::uint8_t* row, std::uint32_t pixels, std::uint32_t bytes_per_pixel) {
  if (bytes_per_pixel == 3) {
    std::memset(row, 0, std::size_t{pixels} * 3);
    return;
  }
  // 32-bit black needs its fourth byte at 255, like converted pixels, so a plain memset to zero
  // won't do here.
  static constexpr std::array<std::uint8_t, 4> black{0, 0, 0, 255};
  for (std::uint32_t x = 0; x < pixels; ++x) std::memcpy(row + std::size_t{x} * 4, black.data(), 4);
}

void put_pixel(const std::uint8_t* rgba, std::uint8_t* out, std::uint32_t bytes_per_pixel) {
  out[0] = rgba[2];
  out[1] = rgba[1];
  out[2] = rgba[0];
  if (bytes_per_pixel == 4) out[3] = 255;
}

// ---------------------------------------------------------------------------
// Conversion paths

void convert_same_size(const std::uint8_t* rgba, std::uint32_t width, const OutputRows& rows) {
  const std::size_t source_stride = std::size_t{width} * 4;
  // The kernel is chosen once per picture, and both kinds take tightly packed source rows and a
  // pixel count.
  const RowKernel kernel = rows.bytes_per_pixel == 4 ? same_size_32_kernel() : rgba_to_bgr_row;
  for (std::uint32_t y = 0; y < rows.height; ++y) kernel(rgba + y * source_stride, rows.row(y), width);
}

void convert_scaled(const std::uint8_t* rgba, std::uint32_t source_width, std::uint32_t source_height,
                    std::uint32_t output_width, const OutputRows& rows) {
  const FitArea fit = fit_inside(source_width, source_height, output_width, rows.height);
  const std::uint32_t bpp = rows.bytes_per_pixel;
  const std::size_t source_stride = std::size_t{source_width} * 4;
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    std::uint8_t* out = rows.row(y);
    // The rows above and below the fitted area must be written too, since the buffer may still
    // hold an earlier picture.
    if (y < fit.top || y >= fit.top + fit.height) {
      fill_black(out, output_width, bpp);
      continue;
    }
    // The row offset times the step, shifted down by 16, gives the nearest source row at or above:
    // 1080 rows shown on 360 make a step of 196608, so fitted row 10 reads source row 30.
    const std::uint64_t source_y = std::min<std::uint64_t>(((y - fit.top) * fit.step_y) >> 16, source_height - 1);
    const std::uint8_t* source_row = rgba + source_y * source_stride;
    fill_black(out, fit.left, bpp);
    std::uint8_t* fitted = out + std::size_t{fit.left} * bpp;
    for (std::uint32_t x = 0; x < fit.width; ++x) {
      const std::uint64_t source_x = std::min<std::uint64_t>((x * fit.step_x) >> 16, source_width - 1);
      put_pixel(source_row + source_x * 4, fitted + std::size_t{x} * bpp, bpp);
    }
    // Left bar, fitted pixels and right bar together cover output_width exactly; a bar of zero
    // pixels writes nothing.
    const std::uint32_t right = fit.left + fit.width;
    fill_black(out + std::size_t{right} * bpp, output_width - right, bpp);
  }
}

}  // namespace

// Compares the aspect ratios by cross-multiplying in 64 bits, which avoids rounding. A relatively
// wider source fills the width: 1920 × 1080 into 640 × 480 gives 640 × 360 with top 60. A
// relatively taller one fills the height: 640 × 480 into 1280 × 720 gives 960 × 720 with left 160.
FitArea fit_inside(std::uint32_t source_width, std::uint32_t source_height,
                   std::uint32_t output_width, std::uint32_t output_height) {
  const std::uint64_t w = source_width, h = source_height, out_w = output_width, out_h = output_height;
  FitArea fit;
  if (out_w * h == w * out_h) {
    fit.width = output_width;
    fit.height = output_height;
  } else if (w * out_h > out_w * h) {
    fit.width = output_width;
    // An extremely wide source would round down to zero rows: 10000 × 1 into 640 × 480 gives 640 /
    // 10000. At least one row is kept, because step_y divides by this height.
    fit.height = out_w * h < w ? 1 : static_cast<std::uint32_t>(std::min(out_w * h / w, out_h));
  } else {
    fit.height = output_height;
    fit.width = w * out_h < h ? 1 : static_cast<std::uint32_t>(std::min(w * out_h / h, out_w));
  }
  // When the space left over is odd, the extra column or row ends up at the right or bottom.
  fit.left = (output_width - fit.width) / 2;
  fit.top = (output_height - fit.height) / 2;
  // Source pixels per output pixel with 16 fraction bits, rounded down, so a position inside the
  // fitted area can't step past the last source pixel.
  fit.step_x = (w << 16) / fit.width;
  fit.step_y = (h << 16) / fit.height;
  return fit;
}

void convert_picture(std::span<const std::uint8_t> rgba, std::uint32_t source_width,
                     std::uint32_t source_height, const OutputPicture& output) {
  OutputRows rows{};
  if (source_width == 0 || source_height == 0 || !output_rows(output, rows)) return;
  // The source must hold the whole picture before a path is chosen, since neither path checks its
  // reads.
  if (rgba.size() < std::uint64_t{source_width} * source_height * 4) return;
  if (source_width == output.width && source_height == output.height) {
    convert_same_size(rgba.data(), source_width, rows);
  } else {
    convert_scaled(rgba.data(), source_width, source_height, output.width, rows);
  }
}

// ---------------------------------------------------------------------------
// Placeholder bars

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kBackground{18, 22, 28};
constexpr Rgb kLine{170, 182, 198};
// Indexed from left to right by draw_placeholder, whose factor 7 must match the number of colours
// here.
constexpr std::array<Rgb, 7> kBars{{
    {210, 214, 220}, {216, 198, 42}, {42, 188, 212}, {52, 178, 86},
    {182, 64, 186}, {204, 58, 58}, {34, 96, 214},
}};

void put_colour(std::uint8_t* out, Rgb colour, std::uint32_t bytes_per_pixel) {
  out[0] = colour.b;
  out[1] = colour.g;
  out[2] = colour.r;
  if (bytes_per_pixel == 4) out[3] = 255;
}

}  // namespace

// Lays out bars over the middle two thirds of the width and the middle half of the height, with
// one background pixel between them and the lines. At 640 × 480 the bars cover columns 106 to 532
// and rows 120 to 359; the lines lie on rows 118 and 361 and, inside the band, on columns 104 and
// 534.
void draw_placeholder(const OutputPicture& output) {
  OutputRows rows{};
  if (!output_rows(output, rows)) return;
  const std::uint32_t width = output.width, height = output.height, bpp = rows.bytes_per_pixel;
  const std::uint32_t bars_begin = width / 6;
  const std::uint32_t bars_end = 5 * width / 6;
  const std::uint32_t span = std::max<std::uint32_t>(bars_end - bars_begin, 1);
  const std::uint32_t band_begin = height / 4;
  const std::uint32_t band_end = 3 * height / 4;
  const std::uint32_t top_line = band_begin >= 2 ? band_begin - 2 : 0;
  const std::uint32_t bottom_line = band_end + 1;
  const std::uint32_t left_line = bars_begin >= 2 ? bars_begin - 2 : 0;
  const std::uint32_t right_line = bars_end + 1;

  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are written in storage order and bottom_up is not consulted. At height 480 the pattern
    // is its own vertical mirror: row 118 reflects to 361.
    std::uint8_t* out = output.buffer.data() + std::size_t{y} * rows.stride;
    const bool in_band = y >= band_begin && y < band_end;
    for (std::uint32_t x = 0; x < width; ++x) {
      Rgb colour = kBackground;
      if (!in_band) {
        if (y == top_line || y == bottom_line) colour = kLine;
      } else if (x >= bars_begin && x < bars_end) {
        // Scales the column to an index from 0 to 6. At width 640 the span is 427, so each bar is
        // 61 pixels wide and the last column gives 7 × 426 / 427 = 6.
        colour = kBars[7 * (x - bars_begin) / span];
      } else if (x == left_line || x == right_line) {
        colour = kLine;
      }
      put_colour(out + std::size_t{x} * bpp, colour, bpp);
    }
  }
}

void PlaceholderCache::fill(const OutputPicture& output) {
  OutputRows rows{};
  if (!output_rows(output, rows)) return;
  // Kept in the packed layout; copied row by row into a wider pitch.
  const std::uint32_t packed = row_bytes(output.width, output.bits_per_pixel);
  const std::size_t size = std::size_t{packed} * output.height;
  // bottom_up needs no place in this comparison, because draw_placeholder gives the same bytes for
  // both orders.
  if (picture_.size() != size || width_ != output.width || height_ != output.height ||
      bits_per_pixel_ != output.bits_per_pixel) {
    // Zeroing first gives the padding at the end of 24-bit rows a defined value, since drawing
    // writes pixels only and the copies below include the padding.
    picture_.assign(size, 0);
    width_ = output.width;
    height_ = output.height;
    bits_per_pixel_ = output.bits_per_pixel;
    draw_placeholder({picture_, output.width, output.height, output.bits_per_pixel, output.bottom_up});
  }
  // With equal pitches the whole picture is one block. Otherwise only the packed part of each row
  // is copied, and the rest of the wider pitch is left untouched.
  if (rows.stride == packed) {
    std::memcpy(output.buffer.data(), picture_.data(), size);
    return;
  }
  for (std::uint32_t y = 0; y < output.height; ++y) {
    std::memcpy(output.buffer.data() + std::size_t{y} * rows.stride, picture_.data() + std::size_t{y} * packed,
                packed);
  }
}

// An empty picture can't match the size of a valid output, so the next fill() draws again.
void PlaceholderCache::clear() {
  picture_.clear();
  width_ = height_ = 0;
  bits_per_pixel_ = 0;
}

}  // namespace quillonex::camera
