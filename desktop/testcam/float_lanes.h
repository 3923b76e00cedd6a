// Four-lane float arithmetic for the test camera's per-pixel passes, written
// with the compiler's vector extensions (GCC and Clang) so that the same code
// becomes SSE on every x86-64 target, Windows included, without intrinsics.
//
// exp_lanes is accurate to about 2e-7 relative over the range the picture
// uses; the results only have to match the formulas to float precision.
// Header-only, stateless.
#pragma once

#include <cstdint>
#include <cstring>

namespace quillonex::desktop::lanes {

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

inline constexpr int kWidth = 4;

inline F4 splat(float value) { return F4{value, value, value, value}; }
inline F4 load(const float* from) {
  F4 value;
  std::memcpy(&value, from, sizeof value);
  return value;
}
inline void store(float* to, F4 value) { std::memcpy(to, &value, sizeof value); }

// Lane-wise choice: where `mask` is all ones take `yes`, else `no`.
inline F4 select(I4 mask, F4 yes, F4 no) {
  const I4 chosen = (mask & reinterpret_cast<I4>(yes)) | (~mask & reinterpret_cast<I4>(no));
  return reinterpret_cast<F4>(chosen);
}
// Written as lane-wise conditionals so that they become single max/min
// instructions (same results as the selects: the second operand on ties).
inline F4 max(F4 a, F4 b) { return a > b ? a : b; }
inline F4 min(F4 a, F4 b) { return a < b ? a : b; }
inline F4 clamp(F4 value, float low, float high) { return min(max(value, splat(low)), splat(high)); }

// e^x for x in about -87..87 (clamped there): 2^n by the exponent bits times a
// degree-6 series of e^g for |g| <= ln2 / 2.
inline F4 exp_lanes(F4 x) {
  x = clamp(x, -87.0f, 87.0f);
  const F4 scaled = x * splat(1.44269504f);
  // Round to nearest with the 1.5 x 2^23 trick (exact for |scaled| < 2^22).
  const F4 magic = splat(12582912.0f);
  const F4 rounded = (scaled + magic) - magic;
  const F4 g = (x - rounded * splat(0.693145752f)) - rounded * splat(1.42860677e-6f);
  F4 series = splat(1.0f / 720.0f);
  series = series * g + splat(1.0f / 120.0f);
  series = series * g + splat(1.0f / 24.0f);
  series = series * g + splat(1.0f / 6.0f);
  series = series * g + splat(0.5f);
  series = series * g + splat(1.0f);
  series = series * g + splat(1.0f);
  const I4 exponent = (__builtin_convertvector(rounded, I4) + 127) << 23;
  return series * reinterpret_cast<F4>(exponent);
}

}  // namespace quillonex::desktop::lanes

namespace quillonex::desktop::lanes {

// sin(2 pi x) for x in turns (any value |x| < 2^22): folded into a quarter
// wave, then an odd series to degree 11 (error below 1e-7).
inline F4 sin_turns(F4 x) {
  const F4 magic = splat(12582912.0f);
  F4 y = x - ((x + magic) - magic);  // -0.5..0.5
  y = select(y > splat(0.25f), splat(0.5f) - y, y);
  y = select(y < splat(-0.25f), splat(-0.5f) - y, y);
  const F4 a = y * splat(6.28318531f);
  const F4 a2 = a * a;
  F4 series = splat(-2.50521084e-8f);
  series = series * a2 + splat(2.75573192e-6f);
  series = series * a2 + splat(-1.98412698e-4f);
  series = series * a2 + splat(8.33333333e-3f);
  series = series * a2 + splat(-1.66666667e-1f);
  series = series * a2 + splat(1.0f);
  return series * a;
}

inline float sum(F4 value) { return (value[0] + value[1]) + (value[2] + value[3]); }

}  // namespace quillonex::desktop::lanes
