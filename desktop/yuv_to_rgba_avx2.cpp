// AVX2 forms of the YUV 4:2:0 to RGBA converters, 16 pixels of a row per step.
// Compiled for AVX2 function by function (target attribute) and called only
// after cpu_has_avx2(), so the rest of the program stays baseline x86-64.
//
// The BT.601 kernel computes the 8-bit integer formula exactly in 32-bit lanes
// (pairs of 16-bit terms multiplied and summed by vpmaddwd); the OpenH264
// kernel repeats the scalar float operations lane by lane. Both therefore
// equal their scalar reference bit for bit.
#include <immintrin.h>

#include "desktop/yuv_to_rgba.h"
#include "desktop/yuv_to_rgba_rows.h"

namespace quillonex::desktop {
namespace {

#define QUILLONEX_AVX2 __attribute__((target("avx2")))

struct Chroma16 {
  __m256i u;  // U - 128 for 16 pixels, each sample repeated for its two columns
  __m256i v;  // V - 128 likewise
};

// The chroma of pixels x .. x+15 (x even) of a row whose chroma row starts at u_row / v_row.
QUILLONEX_AVX2 inline Chroma16 load_chroma16(const Yuv420Picture& picture, const std::uint8_t* u_row,
                                            const std::uint8_t* v_row, std::uint32_t x) {
  __m128i u8;
  __m128i v8;
  if (picture.chroma_step == 2) {
    // Interleaved U V U V ...: 8 pairs cover 16 pixels; split into U in the low half, V in the high.
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u_row + x));
    const __m128i split = _mm_shuffle_epi8(pairs, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    u8 = split;
    v8 = _mm_srli_si128(split, 8);
  } else {
    u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u_row + x / 2));
    v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v_row + x / 2));
  }
  const __m256i bias = _mm256_set1_epi16(128);
  return Chroma16{_mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8)), bias),
                  _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8)), bias)};
}

// Stores 16 RGBA pixels from red, green and blue in 16-bit lanes (pixel order),
// clamping each to 0..255.
QUILLONEX_AVX2 inline void store_rgba16(__m256i red, __m256i green, __m256i blue, std::uint8_t* out) {
  // Per 128-bit lane: [R0-7 G0-7] and [B0-7 A0-7] (pixels 8-15 in the upper lane).
  const __m256i red_green = _mm256_packus_epi16(red, green);
  const __m256i blue_alpha = _mm256_packus_epi16(blue, _mm256_set1_epi16(255));
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                              0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i rg = _mm256_shuffle_epi8(red_green, interleave);
  const __m256i ba = _mm256_shuffle_epi8(blue_alpha, interleave);
  const __m256i low = _mm256_unpacklo_epi16(rg, ba);   // pixels 0-3 | 8-11
  const __m256i high = _mm256_unpackhi_epi16(rg, ba);  // pixels 4-7 | 12-15
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(low, high, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(low, high, 0x31));
}

// (a * ca + b * cb + rounding) >> 8 for 16 lanes, exact in 32 bits; back in 16-bit lanes, pixel order.
QUILLONEX_AVX2 inline __m256i weighted_sum_shift8(__m256i a, __m256i b, __m256i coefficients, __m256i extra_low,
                                                 __m256i extra_high) {
  const __m256i rounding = _mm256_set1_epi32(128);
  // unpacklo/hi pair pixels {0-3, 8-11} and {4-7, 12-15}; packs_epi32 restores the order.
  __m256i low = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), coefficients), extra_low);
  __m256i high = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), coefficients), extra_high);
  low = _mm256_srai_epi32(_mm256_add_epi32(low, rounding), 8);
  high = _mm256_srai_epi32(_mm256_add_epi32(high, rounding), 8);
  return _mm256_packs_epi32(low, high);
}

QUILLONEX_AVX2 void bt601_row_avx2(const Yuv420Picture& picture, std::uint32_t row, std::uint8_t* rgba_row) {
  const std::uint8_t* y_row = picture.y + picture.y_stride * static_cast<std::ptrdiff_t>(row);
  const std::uint8_t* u_row = picture.u + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  const std::uint8_t* v_row = picture.v + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  const __m256i luma_bias = _mm256_set1_epi16(16);
  const __m256i red_coefficients = _mm256_set1_epi32((409 << 16) | 298);  // (Y', V') -> 298, 409
  const __m256i blue_coefficients = _mm256_set1_epi32((516 << 16) | 298);  // (Y', U') -> 298, 516
  const __m256i green_yu = _mm256_set1_epi32((-100 * 65536) | 298);        // (Y', U') -> 298, -100
  const __m256i green_v = _mm256_set1_epi32(-208 & 0xFFFF);                // (V', 0) -> -208
  const __m256i zero = _mm256_setzero_si256();
  const std::uint32_t vector_end = picture.width & ~15u;
  for (std::uint32_t x = 0; x < vector_end; x += 16) {
    const __m256i luma = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y_row + x))), luma_bias);
    const Chroma16 chroma = load_chroma16(picture, u_row, v_row, x);
    const __m256i green_v_low = _mm256_madd_epi16(_mm256_unpacklo_epi16(chroma.v, zero), green_v);
    const __m256i green_v_high = _mm256_madd_epi16(_mm256_unpackhi_epi16(chroma.v, zero), green_v);
    const __m256i red = weighted_sum_shift8(luma, chroma.v, red_coefficients, zero, zero);
    const __m256i green = weighted_sum_shift8(luma, chroma.u, green_yu, green_v_low, green_v_high);
    const __m256i blue = weighted_sum_shift8(luma, chroma.u, blue_coefficients, zero, zero);
    store_rgba16(red, green, blue, rgba_row + std::size_t{x} * 4);
  }
  detail::bt601_row_scalar(picture, row, vector_end, rgba_row);
}

QUILLONEX_AVX2 inline __m256 clamp_to_byte_range(__m256 value) {
  return _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
}

// Eight lanes of the OpenH264 float formula, truncated to int32.
QUILLONEX_AVX2 inline void openh264_lanes(__m256 luma, __m256 u, __m256 v, __m256i& red, __m256i& green,
                                          __m256i& blue) {
  const __m256 r = _mm256_add_ps(luma, _mm256_mul_ps(_mm256_set1_ps(1.402f), v));
  const __m256 g = _mm256_sub_ps(_mm256_sub_ps(luma, _mm256_mul_ps(_mm256_set1_ps(0.344f), u)),
                                 _mm256_mul_ps(_mm256_set1_ps(0.714f), v));
  const __m256 b = _mm256_add_ps(luma, _mm256_mul_ps(_mm256_set1_ps(1.772f), u));
  red = _mm256_cvttps_epi32(clamp_to_byte_range(r));
  green = _mm256_cvttps_epi32(clamp_to_byte_range(g));
  blue = _mm256_cvttps_epi32(clamp_to_byte_range(b));
}

// Lanes 0-7 (half 0) or 8-15 (half 1) of 16 int16 lanes, as floats.
QUILLONEX_AVX2 inline __m256 half_as_float(__m256i lanes, int half) {
  const __m128i eight = half == 0 ? _mm256_castsi256_si128(lanes) : _mm256_extracti128_si256(lanes, 1);
  return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(eight));
}

// Two sets of eight int32 lanes (pixels 0-7, 8-15) as 16 int16 lanes in pixel order.
QUILLONEX_AVX2 inline __m256i pack_in_order(__m256i first, __m256i second) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
}

QUILLONEX_AVX2 void openh264_row_avx2(const Yuv420Picture& picture, std::uint32_t row, std::uint8_t* rgba_row) {
  const std::uint8_t* y_row = picture.y + picture.y_stride * static_cast<std::ptrdiff_t>(row);
  const std::uint8_t* u_row = picture.u + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  const std::uint8_t* v_row = picture.v + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  const std::uint32_t vector_end = picture.width & ~15u;
  for (std::uint32_t x = 0; x < vector_end; x += 16) {
    const __m256i luma = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y_row + x)));
    const Chroma16 chroma = load_chroma16(picture, u_row, v_row, x);
    __m256i red[2];
    __m256i green[2];
    __m256i blue[2];
    for (int half = 0; half < 2; ++half) {
      openh264_lanes(half_as_float(luma, half), half_as_float(chroma.u, half), half_as_float(chroma.v, half),
                     red[half], green[half], blue[half]);
    }
    store_rgba16(pack_in_order(red[0], red[1]), pack_in_order(green[0], green[1]),
                 pack_in_order(blue[0], blue[1]), rgba_row + std::size_t{x} * 4);
  }
  detail::openh264_row_scalar(picture, row, vector_end, rgba_row);
}

}  // namespace

void convert_bt601_to_rgba_avx2(const Yuv420Picture& picture, std::uint8_t* rgba) {
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    bt601_row_avx2(picture, row, rgba + std::size_t{row} * picture.width * 4);
  }
}

void convert_openh264_to_rgba_avx2(const Yuv420Picture& picture, std::uint8_t* rgba) {
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    openh264_row_avx2(picture, row, rgba + std::size_t{row} * picture.width * 4);
  }
}

}  // namespace quillonex::desktop
