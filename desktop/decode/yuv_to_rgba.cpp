/*
 * Turns 4:2:0 pictures into tightly packed RGBA, either row by row in scalar code or through the
 * AVX-512 or AVX2 form picked at run time. The two picture builders reduce NV12 and planar I420 to
 * one description, so the row functions reach chroma through a stride and a step without knowing
 * the layout. Those row functions also finish the columns left over after the last full group of
 * 16 in the AVX2 form, which is why they take a starting column.
 */
#include "desktop/decode/yuv_to_rgba.h"

#include <algorithm>

#include "desktop/decode/yuv_to_rgba_rows.h"

namespace quillonex::desktop {
namespace {

std::uint8_t clamp_to_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

// ---- picture descriptions ----------------------------------------------------

Yuv420Picture nv12_picture(const std::uint8_t* y, std::ptrdiff_t y_stride, const std::uint8_t* uv,
                           std::ptrdiff_t uv_stride, std::uint32_t width, std::uint32_t height) {
  // Both chroma pointers walk the same interleaved plane, one byte apart: for x = 5 the index is 5
  // / 2 * 2 = 4, which reads uv[4] as U and uv[5] as V.
  return Yuv420Picture{y, uv, uv + 1, y_stride, uv_stride, 2, width, height};
}

Yuv420Picture i420_picture(const std::uint8_t* y, std::ptrdiff_t y_stride, const std::uint8_t* u,
                           const std::uint8_t* v, std::ptrdiff_t chroma_stride, std::uint32_t width,
                           std::uint32_t height) {
  return Yuv420Picture{y, u, v, y_stride, chroma_stride, 1, width, height};
}

// ---- scalar references (also the row tails of the AVX2 forms) ---------------

namespace detail {

// `rgba_row` is the start of the output row, not the place of `first_column`; a `first_column`
// equal to the width writes nothing.
void bt601_row_scalar(const Yuv420Picture& picture, std::uint32_t row, std::uint32_t first_column,
                      std::uint8_t* rgba_row) {
  const std::uint8_t* y_row = picture.y + picture.y_stride * static_cast<std::ptrdiff_t>(row);
  const std::ptrdiff_t chroma_offset = picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  for (std::uint32_t x = first_column; x < picture.width; ++x) {
    // Halving rounds down, so columns 4 and 5 share sample 2; an odd width of 5 therefore still
    // needs three chroma samples per row.
    const std::ptrdiff_t chroma_index = chroma_offset + static_cast<std::ptrdiff_t>(x / 2) * picture.chroma_step;
    const int c = 298 * (y_row[x] - 16);
    const int d = picture.u[chroma_index] - 128;
    const int e = picture.v[chroma_index] - 128;
    std::uint8_t* out = rgba_row + std::size_t{x} * 4;
    // The sums can leave the byte range, so clamping comes after the shift: Y 81, U 90, V 240
    // gives 65306 >> 8 = 255 for red and -110 >> 8 = -1, clamped to 0, for blue.
    out[0] = clamp_to_byte((c + 409 * e + 128) >> 8);
    out[1] = clamp_to_byte((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = clamp_to_byte((c + 516 * d + 128) >> 8);
    out[3] = 255;
  }
}

// Converting a float outside the byte's range to an integer is undefined, so callers clamp before
// the cast.
float clamp_float_to_byte_range(float value) { return std::min(std::max(value, 0.0f), 255.0f); }

void openh264_row_scalar(const Yuv420Picture& picture, std::uint32_t row, std::uint32_t first_column,
                         std::uint8_t* rgba_row) {
  const std::uint8_t* y_row = picture.y + picture.y_stride * static_cast<std::ptrdiff_t>(row);
  const std::ptrdiff_t chroma_offset = picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  for (std::uint32_t x = first_column; x < picture.width; ++x) {
    const std::ptrdiff_t chroma_index = chroma_offset + static_cast<std::ptrdiff_t>(x / 2) * picture.chroma_step;
    const auto luma = static_cast<float>(y_row[x]);
    const auto u = static_cast<float>(picture.u[chroma_index] - 128);
    const auto v = static_cast<float>(picture.v[chroma_index] - 128);
    // Written as separate products and sums, in this order, so that the AVX2
    // form (which cannot fuse them either) yields the same bits.
    const float red = luma + 1.402f * v;
    const float green = (luma - 0.344f * u) - 0.714f * v;
    const float blue = luma + 1.772f * u;
    std::uint8_t* out = rgba_row + std::size_t{x} * 4;
    out[0] = static_cast<std::uint8_t>(clamp_float_to_byte_range(red));
    // The cast truncates instead of rounding: Y 100, U 128, V 138 gives 92.86, stored as 92.
    out[1] = static_cast<std::uint8_t>(clamp_float_to_byte_range(green));
    out[2] = static_cast<std::uint8_t>(clamp_float_to_byte_range(blue));
    out[3] = 255;
  }
}

}  // namespace detail

void convert_bt601_to_rgba_scalar(const Yuv420Picture& picture, std::uint8_t* rgba) {
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    // Widening `row` first keeps the byte offset from wrapping in 32 bits.
    detail::bt601_row_scalar(picture, row, 0, rgba + std::size_t{row} * picture.width * 4);
  }
}

void convert_openh264_to_rgba_scalar(const Yuv420Picture& picture, std::uint8_t* rgba) {
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    detail::openh264_row_scalar(picture, row, 0, rgba + std::size_t{row} * picture.width * 4);
  }
}

// ---- dispatch ---------------------------------------------------------------

bool cpu_has_avx2() {
  static const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has_avx2;
}

bool cpu_has_avx512bw() {
  static const bool has_avx512bw = [] {
    __builtin_cpu_init();
    // The AVX-512 kernels are compiled for all three extensions, so lacking one of them rules the
    // whole form out.
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512vl") != 0;
  }();
  return has_avx512bw;
}

void convert_bt601_to_rgba(const Yuv420Picture& picture, std::uint8_t* rgba) {
  // The widest form is tested first, because processors with AVX-512 also report AVX2 and would
  // otherwise stop there.
  if (cpu_has_avx512bw()) {
    convert_bt601_to_rgba_avx512(picture, rgba);
  } else if (cpu_has_avx2()) {
    convert_bt601_to_rgba_avx2(picture, rgba);
  } else {
    convert_bt601_to_rgba_scalar(picture, rgba);
  }
}

// YuvFrame::convert_rows may pass a band of a picture; its even first row keeps `row / 2` on the
// right chroma row.
void convert_openh264_to_rgba(const Yuv420Picture& picture, std::uint8_t* rgba) {
  if (cpu_has_avx512bw()) {
    convert_openh264_to_rgba_avx512(picture, rgba);
  } else if (cpu_has_avx2()) {
    convert_openh264_to_rgba_avx2(picture, rgba);
  } else {
    convert_openh264_to_rgba_scalar(picture, rgba);
  }
}

}  // namespace quillonex::desktop
