// One band of rows of the test camera picture as float values, the unit the
// picture is painted in. Internal to the testcam stage.
#pragma once

#include <cstddef>
#include <vector>

#include "desktop/testcam/scene_renderer.h"

namespace quillonex::desktop::scene {

inline constexpr int kPictureWidth = static_cast<int>(kSceneWidth);
inline constexpr int kPictureHeight = static_cast<int>(kSceneHeight);
// 45 bands of 12 rows: a band's floats (138 KiB) stay in the second-level
// cache while it is filled, drawn on and tone mapped.
inline constexpr int kBandRows = 12;
inline constexpr int kBands = kPictureHeight / kBandRows;
static_assert(kPictureHeight % kBandRows == 0);

// Rows [top, bottom) of the picture as three planes; pixel (x, y) of the
// picture is at index (y - top) x 960 + x of each plane.
struct Band {
  float* red;
  float* green;
  float* blue;
  int top, bottom;

  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y - top) * kSceneWidth + static_cast<std::size_t>(x);
  }
};

// The storage of one band, allocated once and reused for every band of
// every picture. The three planes lie back to back in one block: separately
// allocated, they could start at the same offset within a 4 KiB page, and
// then a pixel's red, green and blue would alias in the processor's store
// buffer and stall every splat; back to back they lie 1 KiB apart.
class BandImage {
 public:
  BandImage() : values_(3 * kPlane) {}

  Band band(int index) {
    float* red = values_.data();
    return {red, red + kPlane, red + 2 * kPlane, index * kBandRows, (index + 1) * kBandRows};
  }

 private:
  static constexpr std::size_t kPlane = std::size_t{kBandRows} * kSceneWidth;
  std::vector<float> values_;
};

}  // namespace quillonex::desktop::scene
