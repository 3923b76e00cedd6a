/*
 * Splits the panel into picture area and strip, then works out where a picture and its overlays go
 * in that area. picture_placement chooses between filling with a crop and fitting whole. The
 * rectangle and texture range of a placement belong together: drawing one without the other
 * distorts the image.
 */
#include "desktop/view/preview_layout.h"

#include <algorithm>
#include <cmath>

namespace quillonex::desktop::view {
namespace {

constexpr float kIdleAspect = 16.0f / 9.0f;
constexpr float kMinBandShare = 0.56f;   // of the area's height
constexpr float kMinCropShare = 0.05f;   // of the image, either way
constexpr float kTopCropShare = 0.82f;   // of the excess height, taken from the top
constexpr float kMinLiveAspect = 0.2f;

}  // namespace

CentralLayout central_layout(const Rect& panel) {
  // The picture area gets its minimum height before the strip gets its own: a panel 180 px high
  // leaves a strip of 20 px, not 52.
  const float strip_top = std::max(panel.bottom - kStripHeight, panel.top + kMinPictureAreaHeight);
  CentralLayout layout;
  layout.picture_area = Rect{panel.left, panel.top, panel.right, strip_top};
  layout.strip = Rect{panel.left, strip_top, panel.right, panel.bottom};
  layout.strip_line_y = std::round(strip_top);
  layout.toolbar = Rect{panel.left + 12, strip_top + 9, panel.right - 12, panel.bottom - 9};
  return layout;
}

Placement idle_placement(const Rect& area) {
  // At least 1 px each way, so that an empty area causes no division by zero below.
  const float width = std::max(area.width(), 1.0f);
  const float height = std::max(area.height(), 1.0f);
  Placement placement;
  if (width / height <= kIdleAspect) {
    // Narrow: a band as wide as the area showing the middle of the image.
    const float band = std::clamp(width / kIdleAspect, kMinBandShare * height, height);
    // An area of 400 x 900 gives a band 504 high, which at 16:9 would be 896 wide, so the middle
    // 0.446 of the image shows, from u 0.277 to 0.723.
    const float shown = std::clamp(width / (band * kIdleAspect), kMinCropShare, 1.0f);
    placement.drawn = Rect{area.left, area.bottom - band, area.right, area.bottom};
    placement.range.u0 = (1 - shown) / 2;
    placement.range.u1 = std::min((1 - shown) / 2 + shown, 1.0f);
  } else {
    // Wide: the whole area, most of the excess height cropped from the top.
    const float shown = std::clamp(height / (width / kIdleAspect), kMinCropShare, 1.0f);
    placement.drawn = area;
    // An area of 1600 x 450 shows half the image's height: 0.41 is cut from the top and 0.09 from
    // the bottom.
    placement.range.v0 = (1 - shown) * kTopCropShare;
    placement.range.v1 = std::min(shown + (1 - shown) * kTopCropShare, 1.0f);
  }
  return placement;
}

Placement live_placement(const Rect& area, std::uint32_t texture_width, std::uint32_t texture_height) {
  // A height of 0 counts as 1, and the lower bound keeps the division by aspect valid when the
  // width is 0.
  const float aspect =
      std::max(static_cast<float>(texture_width) / static_cast<float>(std::max<std::uint32_t>(texture_height, 1)),
               kMinLiveAspect);
  const float inner_width = std::max(area.width() - 2 * kLiveInset, 0.0f);
  const float inner_height = std::max(area.height() - 2 * kLiveInset, 0.0f);
  float width = inner_width;
  float height = inner_width / aspect;
  // The full width is tried first. In an area of 808 x 408 a 16:9 picture would need 450 px of the
  // 400 inside, so the height decides and the width becomes about 711.
  if (height > inner_height) {
    height = inner_height;
    width = inner_height * aspect;
  }
  const Point centre = area.centre();
  return Placement{Rect{centre.x - width / 2, centre.y - height / 2, centre.x + width / 2, centre.y + height / 2},
                   TextureRange{}};
}

Placement picture_placement(const Rect& area, std::uint32_t texture_width, std::uint32_t texture_height,
                            bool test_camera_running, std::uint16_t rotation_deg) {
  const bool upright_or_upside_down = rotation_deg % 180 == 0;
  if (test_camera_running && upright_or_upside_down) return idle_placement(area);
  return live_placement(area, texture_width, texture_height);
}

NoSignalLayout no_signal_layout(Point centre, bool with_message) {
  if (with_message) return NoSignalLayout{centre.y - 32, centre.y + 12, centre.y + 42};
  // Without a message, icon and title move down 12 px together, still 44 px apart.
  return NoSignalLayout{centre.y - 20, centre.y + 24, 0};
}

NoticePill notice_pill(const Rect& picture_area, float text_width) {
  const float right = picture_area.right - 12;
  const float bottom = picture_area.bottom - 12;
  const Rect pill{right - (text_width + 24), bottom - 30, right, bottom};
  const Rect bar{pill.left + 1, pill.top + 5, pill.left + 3.5f, pill.bottom - 5};
  const Point centre = pill.centre();
  return NoticePill{pill, bar, Point{centre.x + 1, centre.y}};
}

}  // namespace quillonex::desktop::view
