// AVX2 forms of the YUV 4:2:0 to RGBA converters, 16 pixels of a row per step.
// Compiled for AVX2 function by function (target attribute) and called only
// after cpu_has_avx2(), so the rest of the program stays baseline x86-64.
//
// The BT.601 kernel computes the 8-bit integer formula exactly in 16-bit lanes
// (see the split coefficients below); the OpenH264 kernel computes red and
// blue with exact integer offsets and repeats the scalar float operations for
// green lane by lane. Both therefore equal their scalar reference bit for bit. Each step converts 16 pixels of two rows that share chroma.
#include <immintrin.h>

#include <cstdint>

#include "desktop/decode/yuv_to_rgba.h"
#include "desktop/decode/yuv_to_rgba_rows.h"

namespace quillonex::desktop {
namespace {

#define QUILLONEX_AVX2 __attribute__((target("avx2")))
#define QUILLONEX_AVX2_LAMBDA __attribute__((target("avx2")))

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
  const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
  const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
  if ((reinterpret_cast<std::uintptr_t>(out) & 15) == 0) {
    // Streaming stores: a picture is far larger than the caches, and writing
    // around them spares reading each destination line first.
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(first, 1));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), _mm256_castsi256_si128(second));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), _mm256_extracti128_si256(second, 1));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), second);
  }
}

// ---- BT.601 integer formula -------------------------------------------------------
//
// With y = Y - 16, d = U - 128, e = V - 128, splitting 298 = 256 + 42 (and
// 409 = 256 + 153, -208 = -256 + 48, 516 = 512 + 4) keeps every term inside
// 16 bits while the floor of the division stays exact:
//   R = y + e  + ((42 y + 153 e + 128) >> 8)
//   G = y - e  + ((42 y - 100 d + 48 e + 128) >> 8)
//   B = y + 2d + ((42 y + 4 d + 128) >> 8)
// The bracketed sums stay within -20,128 .. 29,597.

// The chroma part of the three sums for 16 pixels, shared by the two rows of a block.
struct Bt601Chroma {
  __m256i red_whole, red_fraction;
  __m256i green_whole, green_fraction;
  __m256i blue_whole, blue_fraction;
};

QUILLONEX_AVX2 inline Bt601Chroma bt601_chroma(const Chroma16& chroma) {
  const __m256i rounding = _mm256_set1_epi16(128);
  const __m256i d = chroma.u;
  const __m256i e = chroma.v;
  return Bt601Chroma{
      e,
      _mm256_add_epi16(_mm256_mullo_epi16(e, _mm256_set1_epi16(153)), rounding),
      _mm256_sub_epi16(_mm256_setzero_si256(), e),
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d, _mm256_set1_epi16(-100)),
                                        _mm256_mullo_epi16(e, _mm256_set1_epi16(48))),
                       rounding),
      _mm256_add_epi16(d, d),
      _mm256_add_epi16(_mm256_slli_epi16(d, 2), rounding),
  };
}

QUILLONEX_AVX2 inline void bt601_store16(const std::uint8_t* luma_bytes, const Bt601Chroma& chroma, std::uint8_t* out) {
  const __m256i y = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma_bytes))),
                                     _mm256_set1_epi16(16));
  const __m256i y42 = _mm256_mullo_epi16(y, _mm256_set1_epi16(42));
  const auto channel = [&](__m256i whole, __m256i fraction) QUILLONEX_AVX2_LAMBDA {
    return _mm256_add_epi16(_mm256_add_epi16(y, whole), _mm256_srai_epi16(_mm256_add_epi16(y42, fraction), 8));
  };
  store_rgba16(channel(chroma.red_whole, chroma.red_fraction), channel(chroma.green_whole, chroma.green_fraction),
               channel(chroma.blue_whole, chroma.blue_fraction), out);
}

// Rows `row` and, when `two_rows`, row + 1 (they share one chroma row).
QUILLONEX_AVX2 void bt601_rows_avx2(const Yuv420Picture& picture, std::uint32_t row, bool two_rows, std::uint8_t* rgba) {
  const std::uint8_t* y_row = picture.y + picture.y_stride * static_cast<std::ptrdiff_t>(row);
  const std::uint8_t* u_row = picture.u + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  const std::uint8_t* v_row = picture.v + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  const std::size_t out_stride = std::size_t{picture.width} * 4;
  const std::uint32_t vector_end = picture.width & ~15u;
  for (std::uint32_t x = 0; x < vector_end; x += 16) {
    const Bt601Chroma chroma = bt601_chroma(load_chroma16(picture, u_row, v_row, x));
    bt601_store16(y_row + x, chroma, rgba + std::size_t{x} * 4);
    if (two_rows) bt601_store16(y_row + picture.y_stride + x, chroma, rgba + out_stride + std::size_t{x} * 4);
  }
  detail::bt601_row_scalar(picture, row, vector_end, rgba);
  if (two_rows) detail::bt601_row_scalar(picture, row + 1, vector_end, rgba + out_stride);
}

// ---- OpenH264 float formula -----------------------------------------------------------

QUILLONEX_AVX2 inline __m256 clamp_to_byte_range(__m256 value) {
  return _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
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

// Red and blue are Y plus an offset that depends on one chroma sample only:
// for every Y and every chroma value, the float formula clamped and truncated
// equals clamp(Y + floor(1.402 v)) and clamp(Y + floor(1.772 u)) (checked over
// all 65,536 pairs by the tests against the scalar form), and those floors
// are (11485 v) >> 13 and (3629 u) >> 11, i.e. the high halves of the 16-bit
// products (v << 3) * 11485 and (u << 5) * 3629. Green is not of that form —
// for a few chroma pairs the rounding of Y - 0.344 u decides it — so it keeps
// the float operations of the scalar form.
struct OpenH264Chroma {
  __m256i red_offset;
  __m256i blue_offset;
  __m256 green_u[2];  // 0.344 u for pixels 0-7 and 8-15
  __m256 green_v[2];  // 0.714 v likewise
};

QUILLONEX_AVX2 inline OpenH264Chroma openh264_chroma(const Chroma16& chroma) {
  OpenH264Chroma products;
  products.red_offset = _mm256_mulhi_epi16(_mm256_slli_epi16(chroma.v, 3), _mm256_set1_epi16(11485));
  products.blue_offset = _mm256_mulhi_epi16(_mm256_slli_epi16(chroma.u, 5), _mm256_set1_epi16(3629));
  for (int half = 0; half < 2; ++half) {
    products.green_u[half] = _mm256_mul_ps(_mm256_set1_ps(0.344f), half_as_float(chroma.u, half));
    products.green_v[half] = _mm256_mul_ps(_mm256_set1_ps(0.714f), half_as_float(chroma.v, half));
  }
  return products;
}

QUILLONEX_AVX2 inline void openh264_store16(const std::uint8_t* luma_bytes, const OpenH264Chroma& chroma,
                                            std::uint8_t* out) {
  const __m256i luma16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma_bytes)));
  __m256i green[2];
  for (int half = 0; half < 2; ++half) {
    // Same operations in the same order as the scalar form: (Y - 0.344 u) - 0.714 v.
    const __m256 luma = half_as_float(luma16, half);
    green[half] = _mm256_cvttps_epi32(
        clamp_to_byte_range(_mm256_sub_ps(_mm256_sub_ps(luma, chroma.green_u[half]), chroma.green_v[half])));
  }
  // store_rgba16 saturates to 0..255, which is the clamp.
  store_rgba16(_mm256_add_epi16(luma16, chroma.red_offset), pack_in_order(green[0], green[1]),
               _mm256_add_epi16(luma16, chroma.blue_offset), out);
}

QUILLONEX_AVX2 void openh264_rows_avx2(const Yuv420Picture& picture, std::uint32_t row, bool two_rows,
                                       std::uint8_t* rgba) {
  const std::uint8_t* y_row = picture.y + picture.y_stride * static_cast<std::ptrdiff_t>(row);
  const std::uint8_t* u_row = picture.u + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  const std::uint8_t* v_row = picture.v + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
  const std::size_t out_stride = std::size_t{picture.width} * 4;
  const std::uint32_t vector_end = picture.width & ~15u;
  for (std::uint32_t x = 0; x < vector_end; x += 16) {
    const OpenH264Chroma chroma = openh264_chroma(load_chroma16(picture, u_row, v_row, x));
    openh264_store16(y_row + x, chroma, rgba + std::size_t{x} * 4);
    if (two_rows) openh264_store16(y_row + picture.y_stride + x, chroma, rgba + out_stride + std::size_t{x} * 4);
  }
  detail::openh264_row_scalar(picture, row, vector_end, rgba);
  if (two_rows) detail::openh264_row_scalar(picture, row + 1, vector_end, rgba + out_stride);
}

// Calls `convert_rows(picture, row, two_rows, out)` for each pair of rows sharing chroma.
template <class ConvertRows>
void for_each_row_pair(const Yuv420Picture& picture, std::uint8_t* rgba, ConvertRows convert_rows) {
  for (std::uint32_t row = 0; row < picture.height; row += 2) {
    convert_rows(picture, row, row + 1 < picture.height, rgba + std::size_t{row} * picture.width * 4);
  }
}

}  // namespace

void convert_bt601_to_rgba_avx2(const Yuv420Picture& picture, std::uint8_t* rgba) {
  for_each_row_pair(picture, rgba, bt601_rows_avx2);
  _mm_sfence();  // streaming stores are visible before the picture is handed on
}

void convert_openh264_to_rgba_avx2(const Yuv420Picture& picture, std::uint8_t* rgba) {
  for_each_row_pair(picture, rgba, openh264_rows_avx2);
  _mm_sfence();
}

}  // namespace quillonex::desktop
