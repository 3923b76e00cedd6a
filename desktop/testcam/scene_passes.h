// The test camera picture's whole-image passes, shared by the renderer and
// the idle picture: curves, background and light bands, the tone map into
// RGBA, pixelation and box blur. Internal to the testcam stage.
//
// The picture is painted in bands of rows (scene_band.h): each band's float
// values are made, drawn on and tone mapped while they are still in the
// processor's cache, instead of streaming a whole float image through memory
// three times.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "desktop/testcam/scene_band.h"
#include "desktop/testcam/scene_renderer.h"

namespace quillonex::desktop::scene {

// The two light-band curves at animation time T (T = 0: the idle picture's),
// one value per column.
void compute_curves(float animation_time, std::span<float> curve1, std::span<float> curve2);

// Background plus the two light bands; `gain_a` scales the band of curve 1,
// `gain_b` that of curve 2 (the idle picture uses 1.04 for both).
//
// begin() takes the curves of one picture; fill() then writes the bands of
// that picture, which must come in order from the top row down (the bands'
// exponentials follow each column down the rows by one factor per row).
class Background {
 public:
  void begin(std::span<const float> curve1, std::span<const float> curve2, float gain_a, float gain_b);
  void fill(const Band& band);

 private:
  const float* curve1_ = nullptr;
  const float* curve2_ = nullptr;
  float gain_a_ = 0, gain_b_ = 0;
  float highest1_ = 0, highest2_ = 0;
  // e^(0.022 c1 - 0.022 y), e^(0.14 c2 - 0.14 y), e^(0.14 y - 0.14 c2) for
  // the next row y to fill.
  alignas(16) std::array<float, kSceneWidth> below1_{}, below2_{}, above2_{};
};

// tone(channel x brightness x gain) for every pixel of `band` into its rows
// of the whole picture `rgba` (960 x 540 RGBA), alpha 255.
void tone_map(const Band& band, float brightness, ColourGains gains, std::span<std::uint8_t> rgba);
// The idle picture's tone map of one value (scalar form of tone_map's).
std::uint8_t tone(float value);
// Every block x block square takes the colour of its top-left pixel.
void pixelate(std::span<std::uint8_t> rgba, std::uint32_t block);
// Horizontal, then vertical box blur of 2r + 1 pixels, edges repeated,
// sums truncated; alpha untouched.
void box_blur(std::span<std::uint8_t> rgba, std::uint32_t radius);

}  // namespace quillonex::desktop::scene
