// SliderScale: how a slider maps between its value and its track position
// (0..1), linearly or logarithmically (value = exp(ln low + t x (ln high -
// ln low))). Ranges come from the phone and may be anything, so a scale is
// made safe once, when it is built:
//
//   - the ends are put in order (a reversed range is taken as the same
//     interval), non-finite ends become 0;
//   - a log scale needs positive ends: a low end of 0 or less becomes
//     min(1, high); with no positive end at all the scale is linear;
//   - low == high is a one-point scale: every position gives that value,
//     every value gives position 0.
//
// So clamp, fraction_of and value_at never divide by zero, never take the
// logarithm of 0 and never return NaN, whatever they are given.
#pragma once

namespace quillonex::desktop::view {

class SliderScale {
 public:
  static SliderScale linear(float a, float b);
  static SliderScale logarithmic(float a, float b);

  float low() const { return low_; }
  float high() const { return high_; }
  bool is_logarithmic() const { return logarithmic_; }

  // The value inside the range; NaN becomes the low end.
  float clamp(float value) const;
  // Track position 0..1 of a value (clamped first).
  float fraction_of(float value) const;
  // The value at track position t (clamped to 0..1; NaN counts as 0). The
  // ends map exactly to low and high.
  float value_at(float t) const;

 private:
  SliderScale(float low, float high, bool logarithmic) : low_(low), high_(high), logarithmic_(logarithmic) {}

  float low_;
  float high_;
  bool logarithmic_;
};

// Slider changes smaller than this are not changes.
inline constexpr float kSliderChangeThreshold = 0.0001f;
bool slider_moved(float before, float after);

}  // namespace quillonex::desktop::view
