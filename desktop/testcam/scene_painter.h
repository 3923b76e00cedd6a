// Paints one test camera picture band by band: background and light bands,
// then the strokes of the meshes and motes, then the tone map into RGBA, so
// that each band's float values stay in the processor's cache. Internal to
// the testcam stage.
#pragma once

#include <span>

#include "base/bytes.h"
#include "desktop/testcam/scene_band.h"
#include "desktop/testcam/scene_passes.h"
#include "desktop/testcam/scene_strokes.h"

namespace quillonex::desktop::scene {

// Owns the band storage and the stroke list, allocated once and reused.
class Painter {
 public:
  // The strokes of the next picture; paint() draws and then clears them.
  StrokeList& strokes() { return strokes_; }

  // The RGBA picture (960 x 540, alpha 255) of the background with the band
  // gains `gain_a` and `gain_b` along the two curves, the strokes added so
  // far, and tone(value x brightness x white balance gain).
  ByteVector paint(std::span<const float> curve1, std::span<const float> curve2, float gain_a, float gain_b,
                   float brightness, ColourGains gains);

 private:
  BandImage band_image_;
  Background background_;
  StrokeList strokes_;
};

}  // namespace quillonex::desktop::scene
