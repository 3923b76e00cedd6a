// The test camera picture's whole-image passes, shared by the renderer and
// the idle picture: curves, background and light bands, the tone map into
// RGBA, pixelation and box blur. Internal to the testcam stage.
//
// The float image is three planes (red, green, blue) of 960 x 540, rows top
// to bottom, so that the per-pixel passes run four pixels at a time.
#pragma once

#include <cstdint>
#include <span>

#include "desktop/testcam/scene_renderer.h"

namespace quillonex::desktop::scene {

struct Planes {
  float* red;
  float* green;
  float* blue;
};

// The two light-band curves at animation time T (T = 0: the idle picture's),
// one value per column.
void compute_curves(float animation_time, std::span<float> curve1, std::span<float> curve2);
// Background plus the two light bands; `gain_a` scales the band of curve 1,
// `gain_b` that of curve 2 (the idle picture uses 1.04 for both).
void fill_background(std::span<const float> curve1, std::span<const float> curve2, float gain_a, float gain_b,
                     Planes planes);
// tone(channel x brightness x gain) per pixel into RGBA with alpha 255.
void tone_map(const Planes& planes, float brightness, ColourGains gains, std::span<std::uint8_t> rgba);
// The idle picture's tone map of one value (scalar form of tone_map's).
std::uint8_t tone(float value);
// Every block x block square takes the colour of its top-left pixel.
void pixelate(std::span<std::uint8_t> rgba, std::uint32_t block);
// Horizontal, then vertical box blur of 2r + 1 pixels, edges repeated,
// sums truncated; alpha untouched.
void box_blur(std::span<std::uint8_t> rgba, std::uint32_t radius);

}  // namespace quillonex::desktop::scene
