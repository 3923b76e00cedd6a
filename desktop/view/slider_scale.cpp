/*
 * Maps slider values to track positions and back. Both builders put the ends in order, which clamp
 * relies on, and the conversions go through clamp so that rounding cannot carry a result out of
 * range.
 */
#include "desktop/view/slider_scale.h"

#include <algorithm>
#include <cmath>

namespace quillonex::desktop::view {
namespace {

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

SliderScale SliderScale::linear(float a, float b) {
  a = finite_or_zero(a);
  b = finite_or_zero(b);
  return SliderScale(std::min(a, b), std::max(a, b), false);
}

SliderScale SliderScale::logarithmic(float a, float b) {
  SliderScale scale = linear(a, b);
  if (scale.high_ <= 0) return scale;
  // 0..100 becomes 1..100, which puts 10 at the middle of the track; 0..0.5 becomes the single
  // point 0.5.
  if (scale.low_ <= 0) scale.low_ = std::min(1.0f, scale.high_);
  scale.logarithmic_ = true;
  return scale;
}

float SliderScale::clamp(float value) const {
  if (std::isnan(value)) return low_;
  return std::clamp(value, low_, high_);  // low_ <= high_ by construction
}

float SliderScale::fraction_of(float value) const {
  if (!(high_ > low_)) return 0;
  const float v = clamp(value);
  const float t = logarithmic_ ? (std::log(v) - std::log(low_)) / (std::log(high_) - std::log(low_))
                               : (v - low_) / (high_ - low_);
  return std::clamp(t, 0.0f, 1.0f);
}

float SliderScale::value_at(float t) const {
  if (!(t > 0)) return low_;
  // The end is returned as stored, since exp of a logarithm may round away from it.
  if (t >= 1) return high_;
  const float v = logarithmic_ ? std::exp(std::log(low_) + t * (std::log(high_) - std::log(low_)))
                               : low_ + t * (high_ - low_);
  return clamp(v);
}

// Written as a negation so that a NaN difference counts as moved.
bool slider_moved(float before, float after) { return !(std::abs(after - before) < kSliderChangeThreshold); }

}  // namespace quillonex::desktop::view
