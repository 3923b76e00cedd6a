/*
 * Turns curves and collected strokes into RGBA. Bands run from the top down because fill() steps
 * its exponentials row by row, and the strokes are cleared only after the last band has used them.
 */
#include "desktop/testcam/scene_painter.h"

namespace quillonex::desktop::scene {

ByteVector Painter::paint(std::span<const float> curve1, std::span<const float> curve2, float gain_a, float gain_b,
                          float brightness, ColourGains gains) {
  ByteVector picture(std::size_t{kSceneWidth} * kSceneHeight * 4);
  background_.begin(curve1, curve2, gain_a, gain_b);
  for (int index = 0; index < kBands; ++index) {
    const Band band = band_image_.band(index);
    background_.fill(band);
    strokes_.draw(band);
    tone_map(band, brightness, gains, picture);
  }
  strokes_.clear();
  return picture;
}

}  // namespace quillonex::desktop::scene
