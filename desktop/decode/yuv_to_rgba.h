// YUV 4:2:0 to RGBA conversion of decoded pictures, in the two formulas the
// decoders are bound to:
//
//   Platform decoder output (NV12 or planar I420), BT.601 limited range, integer:
//     R = (298 (Y-16) + 409 (V-128) + 128) >> 8
//     G = (298 (Y-16) - 100 (U-128) - 208 (V-128) + 128) >> 8
//     B = (298 (Y-16) + 516 (U-128) + 128) >> 8
//   The vector forms compute this formula exactly in 16-bit lanes.
//
//   OpenH264 output (planar I420), single-precision floating point, clamped to
//   0..255 and truncated:
//     R = Y + 1.402 (V-128)
//     G = Y - 0.344 (U-128) - 0.714 (V-128)
//     B = Y + 1.772 (U-128)
//   The vector forms equal the scalar form exactly: red and blue through
//   integer offsets proven equal to the float results, green through the same
//   float operations in the same order.
//
// Alpha is always 255. Every pixel of the picture is written, odd widths and
// heights included. The dispatching functions pick the widest vector form the
// processor has (AVX-512 BW and VL, then AVX2; checked once, at run time). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillonex::desktop {

// A 4:2:0 picture in memory: a luma plane and one chroma sample pair per
// 2 x 2 block. For NV12, `u` points at the interleaved plane, `v` = `u` + 1
// and `chroma_step` is 2; for planar I420 the step is 1.
struct Yuv420Picture {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::ptrdiff_t y_stride = 0;
  std::ptrdiff_t chroma_stride = 0;
  int chroma_step = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Yuv420Picture nv12_picture(const std::uint8_t* y, std::ptrdiff_t y_stride, const std::uint8_t* uv,
                           std::ptrdiff_t uv_stride, std::uint32_t width, std::uint32_t height);
Yuv420Picture i420_picture(const std::uint8_t* y, std::ptrdiff_t y_stride, const std::uint8_t* u,
                           const std::uint8_t* v, std::ptrdiff_t chroma_stride, std::uint32_t width,
                           std::uint32_t height);

// `rgba` receives width * height * 4 bytes.
void convert_bt601_to_rgba(const Yuv420Picture& picture, std::uint8_t* rgba);
void convert_bt601_to_rgba_scalar(const Yuv420Picture& picture, std::uint8_t* rgba);
void convert_bt601_to_rgba_avx2(const Yuv420Picture& picture, std::uint8_t* rgba);  // needs cpu_has_avx2()
void convert_bt601_to_rgba_avx512(const Yuv420Picture& picture, std::uint8_t* rgba);  // needs cpu_has_avx512bw()

void convert_openh264_to_rgba(const Yuv420Picture& picture, std::uint8_t* rgba);
void convert_openh264_to_rgba_scalar(const Yuv420Picture& picture, std::uint8_t* rgba);
void convert_openh264_to_rgba_avx2(const Yuv420Picture& picture, std::uint8_t* rgba);  // needs cpu_has_avx2()
void convert_openh264_to_rgba_avx512(const Yuv420Picture& picture, std::uint8_t* rgba);  // needs cpu_has_avx512bw()

bool cpu_has_avx2();
bool cpu_has_avx512bw();

}  // namespace quillonex::desktop
