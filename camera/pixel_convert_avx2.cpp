// The AVX2 form of the same-size RGBA → BGRX row conversion. This file alone
// is compiled with -mavx2; callers reach it only after avx2_available().
#include <immintrin.h>

#include "camera/pixel_convert.h"

namespace quillonex::camera::row_kernels {

void rgba_to_bgrx_avx2(const std::uint8_t* rgba, std::uint8_t* bgrx, std::size_t pixels) {
  // Per pixel: bytes 2, 1, 0 move to 0, 1, 2; the alpha byte is cleared by the
  // shuffle (index with the high bit set) and then set to 255.
  const __m256i swap_red_blue = _mm256_setr_epi8(
      2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128,
      2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    const auto* in = reinterpret_cast<const __m256i*>(rgba + done * 4);
    auto* out = reinterpret_cast<__m256i*>(bgrx + done * 4);
    const __m256i first = _mm256_loadu_si256(in);
    const __m256i second = _mm256_loadu_si256(in + 1);
    _mm256_storeu_si256(out, _mm256_or_si256(_mm256_shuffle_epi8(first, swap_red_blue), opaque));
    _mm256_storeu_si256(out + 1, _mm256_or_si256(_mm256_shuffle_epi8(second, swap_red_blue), opaque));
  }
  for (; done + 8 <= pixels; done += 8) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + done * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgrx + done * 4),
                        _mm256_or_si256(_mm256_shuffle_epi8(block, swap_red_blue), opaque));
  }
  rgba_to_bgrx_scalar(rgba + done * 4, bgrx + done * 4, pixels - done);
}

}  // namespace quillonex::camera::row_kernels
