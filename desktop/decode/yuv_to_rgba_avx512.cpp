// AVX-512 (BW, VL) forms of the YUV 4:2:0 to RGBA converters, 32 pixels of two
// rows sharing chroma per step; the last step of a row is masked, so every
// width is handled without a scalar tail. Compiled function by function for
// AVX-512 and called only after cpu_has_avx512bw().
//
// The arithmetic is that of the AVX2 kernels (16-bit lanes, exact integer
// BT.601; OpenH264 red and blue through exact integer offsets, green through
// the scalar float operations), so both equal their scalar reference bit for
// bit. What is new is the order of the lanes: each 128-bit lane k of a
// register holds pixels 4k..4k+3 and 16+4k..16+4k+3, which is the order in
// which the in-lane byte and word interleaves of the store emerge as pixels
// 0..15 and 16..31. The reordering is paid once per input register (one word
// permute) instead of per output.
#include <immintrin.h>

#include <cstdint>

#include "desktop/decode/yuv_to_rgba.h"

// GCC 12 reports its own AVX-512 headers' deliberately undefined registers
// (the unused lanes of a conversion) as maybe uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace quillonex::desktop {
namespace {

#define QUILLONEX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// Word index of pixel p's sample in the register lane order described above:
// for element e of lane k (e < 4: pixel 4k+e, else pixel 16+4k+e-4).
constexpr int pixel_of_element(int element) {
  const int lane = element / 8, e = element % 8;
  return e < 4 ? 4 * lane + e : 16 + 4 * lane + (e - 4);
}

template <int (*Source)(int)>
QUILLONEX_AVX512 inline __m512i word_index() {
  alignas(64) std::int16_t index[32];
  for (int element = 0; element < 32; ++element) index[element] = static_cast<std::int16_t>(Source(pixel_of_element(element)));
  return _mm512_load_si512(index);
}

constexpr int luma_word(int pixel) { return pixel; }
constexpr int planar_chroma_word(int pixel) { return pixel / 2; }
constexpr int nv12_u_word(int pixel) { return (pixel / 2) * 2; }
constexpr int nv12_v_word(int pixel) { return (pixel / 2) * 2 + 1; }

// The permutes of one conversion, built once per picture.
struct LaneOrder {
  __m512i luma;
  __m512i planar_chroma;
  __m512i nv12_u;
  __m512i nv12_v;
};

QUILLONEX_AVX512 LaneOrder lane_order() {
  return LaneOrder{word_index<luma_word>(), word_index<planar_chroma_word>(), word_index<nv12_u_word>(),
                   word_index<nv12_v_word>()};
}

// Mask of the first `count` (0..64) bytes.
inline __mmask64 first_bytes(std::uint32_t count) {
  return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

struct Chroma32 {
  __m512i u;  // U - 128 of 32 pixels, in lane order
  __m512i v;  // V - 128 likewise
};

// The chroma of `pixels` (1..32) pixels from x (even) of a row.
QUILLONEX_AVX512 inline Chroma32 load_chroma32(const Yuv420Picture& picture, const LaneOrder& order,
                                               const std::uint8_t* u_row, const std::uint8_t* v_row, std::uint32_t x,
                                               std::uint32_t pixels) {
  const std::uint32_t samples = (pixels + 1) / 2;
  const __m512i bias = _mm512_set1_epi16(128);
  if (picture.chroma_step == 2) {
    const __m256i pairs = pixels == 32 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u_row + x))
                                       : _mm256_maskz_loadu_epi8(static_cast<__mmask32>(first_bytes(2 * samples)), u_row + x);
    const __m512i words = _mm512_cvtepu8_epi16(pairs);
    return Chroma32{_mm512_sub_epi16(_mm512_permutexvar_epi16(order.nv12_u, words), bias),
                    _mm512_sub_epi16(_mm512_permutexvar_epi16(order.nv12_v, words), bias)};
  }
  const auto mask = static_cast<__mmask16>(first_bytes(samples));
  const auto load = [&](const std::uint8_t* row) QUILLONEX_AVX512 {
    const __m128i bytes = pixels == 32 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x / 2))
                                       : _mm_maskz_loadu_epi8(mask, row + x / 2);
    return _mm512_castsi256_si512(_mm256_cvtepu8_epi16(bytes));
  };
  const __m512i u = load(u_row);
  const __m512i v = load(v_row);
  return Chroma32{_mm512_sub_epi16(_mm512_permutexvar_epi16(order.planar_chroma, u), bias),
                  _mm512_sub_epi16(_mm512_permutexvar_epi16(order.planar_chroma, v), bias)};
}

// Luma of `pixels` pixels from `luma_bytes`, as 16-bit words in lane order.
QUILLONEX_AVX512 inline __m512i load_luma32(const LaneOrder& order, const std::uint8_t* luma_bytes,
                                            std::uint32_t pixels) {
  const __m256i bytes = pixels == 32 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma_bytes))
                                     : _mm256_maskz_loadu_epi8(static_cast<__mmask32>(first_bytes(pixels)), luma_bytes);
  return _mm512_permutexvar_epi16(order.luma, _mm512_cvtepu8_epi16(bytes));
}

// Stores `pixels` RGBA pixels from red, green and blue words in lane order,
// clamping each to 0..255.
QUILLONEX_AVX512 inline void store_rgba32(__m512i red, __m512i green, __m512i blue, std::uint8_t* out,
                                          std::uint32_t pixels) {
  const __m512i red_blue = _mm512_packus_epi16(red, blue);                            // per lane: R x8, B x8
  const __m512i green_alpha = _mm512_packus_epi16(green, _mm512_set1_epi16(255));     // G x8, A x8
  const __m512i red_green = _mm512_unpacklo_epi8(red_blue, green_alpha);              // R G pairs
  const __m512i blue_alpha = _mm512_unpackhi_epi8(red_blue, green_alpha);             // B A pairs
  const __m512i first = _mm512_unpacklo_epi16(red_green, blue_alpha);                 // pixels 0..15
  const __m512i second = _mm512_unpackhi_epi16(red_green, blue_alpha);                // pixels 16..31
  if (pixels == 32 && (reinterpret_cast<std::uintptr_t>(out) & 63) == 0) {
    // Streaming stores: a picture is far larger than the caches, and writing
    // around them spares reading each destination line first.
    _mm512_stream_si512(reinterpret_cast<__m512i*>(out), first);
    _mm512_stream_si512(reinterpret_cast<__m512i*>(out + 64), second);
  } else if (pixels == 32) {
    _mm512_storeu_si512(out, first);
    _mm512_storeu_si512(out + 64, second);
  } else {
    _mm512_mask_storeu_epi8(out, first_bytes(4 * pixels), first);
    if (pixels > 16) _mm512_mask_storeu_epi8(out + 64, first_bytes(4 * (pixels - 16)), second);
  }
}

// ---- BT.601 integer formula -------------------------------------------------------
// As in the AVX2 kernel, with y = Y - 16, d = U - 128, e = V - 128:
//   R = y + e  + ((42 y + 153 e + 128) >> 8)
//   G = y - e  + ((42 y - 100 d + 48 e + 128) >> 8)
//   B = y + 2d + ((42 y + 4 d + 128) >> 8)
// The -16 of y is folded into the chroma terms: y + w = Y + (w - 16) and
// 42 y + f = 42 Y + (f - 672); the bracketed sums keep their values, so the
// shifts floor exactly as before and stay inside 16 bits.

struct Bt601Chroma {
  __m512i red_whole, red_fraction;
  __m512i green_whole, green_fraction;
  __m512i blue_whole, blue_fraction;
};

QUILLONEX_AVX512 inline Bt601Chroma bt601_chroma(const Chroma32& chroma) {
  const __m512i sixteen = _mm512_set1_epi16(16);
  const __m512i rounding = _mm512_set1_epi16(128 - 672);
  const __m512i d = chroma.u;
  const __m512i e = chroma.v;
  return Bt601Chroma{
      _mm512_sub_epi16(e, sixteen),
      _mm512_add_epi16(_mm512_mullo_epi16(e, _mm512_set1_epi16(153)), rounding),
      _mm512_sub_epi16(_mm512_sub_epi16(_mm512_setzero_si512(), e), sixteen),
      _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(d, _mm512_set1_epi16(-100)),
                                        _mm512_mullo_epi16(e, _mm512_set1_epi16(48))),
                       rounding),
      _mm512_sub_epi16(_mm512_add_epi16(d, d), sixteen),
      _mm512_add_epi16(_mm512_slli_epi16(d, 2), rounding),
  };
}

QUILLONEX_AVX512 inline void bt601_store32(const LaneOrder& order, const std::uint8_t* luma_bytes,
                                           const Bt601Chroma& chroma, std::uint8_t* out, std::uint32_t pixels) {
  const __m512i luma = load_luma32(order, luma_bytes, pixels);
  const __m512i luma42 = _mm512_mullo_epi16(luma, _mm512_set1_epi16(42));
  const auto channel = [&](__m512i whole, __m512i fraction) QUILLONEX_AVX512 {
    return _mm512_add_epi16(_mm512_add_epi16(luma, whole), _mm512_srai_epi16(_mm512_add_epi16(luma42, fraction), 8));
  };
  store_rgba32(channel(chroma.red_whole, chroma.red_fraction), channel(chroma.green_whole, chroma.green_fraction),
               channel(chroma.blue_whole, chroma.blue_fraction), out, pixels);
}

// ---- OpenH264 float formula -----------------------------------------------------------
// Red and blue: clamp(Y + ((v << 3) * 11485 >> 16)) and clamp(Y + ((u << 5) * 3629 >> 16)),
// proven equal to the float formula (see the AVX2 kernel). Green: the scalar
// form's float operations, (Y - 0.344 u) - 0.714 v, clamped and truncated.

struct OpenH264Chroma {
  __m512i red_offset;
  __m512i blue_offset;
  __m512 green_u[2];  // 0.344 u for words 0-15 and 16-31
  __m512 green_v[2];  // 0.714 v likewise
};

// Words 0-15 (half 0) or 16-31 (half 1) as floats.
QUILLONEX_AVX512 inline __m512 half_as_float(__m512i words, int half) {
  const __m256i sixteen = half == 0 ? _mm512_castsi512_si256(words) : _mm512_extracti64x4_epi64(words, 1);
  return _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(sixteen));
}

QUILLONEX_AVX512 inline OpenH264Chroma openh264_chroma(const Chroma32& chroma) {
  OpenH264Chroma products;
  products.red_offset = _mm512_mulhi_epi16(_mm512_slli_epi16(chroma.v, 3), _mm512_set1_epi16(11485));
  products.blue_offset = _mm512_mulhi_epi16(_mm512_slli_epi16(chroma.u, 5), _mm512_set1_epi16(3629));
  for (int half = 0; half < 2; ++half) {
    products.green_u[half] = _mm512_mul_ps(_mm512_set1_ps(0.344f), half_as_float(chroma.u, half));
    products.green_v[half] = _mm512_mul_ps(_mm512_set1_ps(0.714f), half_as_float(chroma.v, half));
  }
  return products;
}

QUILLONEX_AVX512 inline void openh264_store32(const LaneOrder& order, const std::uint8_t* luma_bytes,
                                              const OpenH264Chroma& chroma, std::uint8_t* out, std::uint32_t pixels) {
  const __m512i luma = load_luma32(order, luma_bytes, pixels);
  __m256i green[2];
  for (int half = 0; half < 2; ++half) {
    const __m512 value = _mm512_sub_ps(_mm512_sub_ps(half_as_float(luma, half), chroma.green_u[half]), chroma.green_v[half]);
    const __m512 clamped = _mm512_min_ps(_mm512_max_ps(value, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
    green[half] = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(clamped));  // 0..255: narrowing keeps the value
  }
  const __m512i green_words = _mm512_inserti64x4(_mm512_castsi256_si512(green[0]), green[1], 1);
  store_rgba32(_mm512_add_epi16(luma, chroma.red_offset), green_words, _mm512_add_epi16(luma, chroma.blue_offset), out,
               pixels);
}

// ---- the picture -----------------------------------------------------------------------

// Converts the picture two rows at a time: a formula's chroma terms are made
// once per 32 columns (`terms_of`) and stored with each row's luma (`store32`).
template <class Terms, Terms (*terms_of)(const Chroma32&),
          void (*store32)(const LaneOrder&, const std::uint8_t*, const Terms&, std::uint8_t*, std::uint32_t)>
QUILLONEX_AVX512 void convert_picture(const Yuv420Picture& picture, std::uint8_t* rgba) {
  const LaneOrder order = lane_order();
  const std::size_t out_stride = std::size_t{picture.width} * 4;
  for (std::uint32_t row = 0; row < picture.height; row += 2) {
    const std::uint8_t* y_row = picture.y + picture.y_stride * static_cast<std::ptrdiff_t>(row);
    const std::uint8_t* u_row = picture.u + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
    const std::uint8_t* v_row = picture.v + picture.chroma_stride * static_cast<std::ptrdiff_t>(row / 2);
    std::uint8_t* out = rgba + std::size_t{row} * out_stride;
    const bool two_rows = row + 1 < picture.height;
    for (std::uint32_t x = 0; x < picture.width; x += 32) {
      const std::uint32_t pixels = picture.width - x < 32 ? picture.width - x : 32;
      const Terms terms = terms_of(load_chroma32(picture, order, u_row, v_row, x, pixels));
      store32(order, y_row + x, terms, out + std::size_t{x} * 4, pixels);
      if (two_rows) store32(order, y_row + picture.y_stride + x, terms, out + out_stride + std::size_t{x} * 4, pixels);
    }
  }
  _mm_sfence();  // streaming stores are visible before the picture is handed on
}

}  // namespace

void convert_bt601_to_rgba_avx512(const Yuv420Picture& picture, std::uint8_t* rgba) {
  convert_picture<Bt601Chroma, bt601_chroma, bt601_store32>(picture, rgba);
}

void convert_openh264_to_rgba_avx512(const Yuv420Picture& picture, std::uint8_t* rgba) {
  convert_picture<OpenH264Chroma, openh264_chroma, openh264_store32>(picture, rgba);
}

}  // namespace quillonex::desktop
