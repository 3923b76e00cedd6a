/*
 * Takes a click back to the phone's picture in three steps, each using the result of the one
 * before: place in the drawn rectangle, place in the texture, then turns and mirrors undone. The
 * placement and transform must be those the picture was drawn with, or the focus point lands
 * elsewhere.
 */
#include "desktop/view/tap_to_focus.h"

#include <algorithm>
#include <cmath>

namespace quillonex::desktop::view {
namespace {

// NaN and infinity become the centre; finite values outside the range go to the nearer edge.
float clamp_unit(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.5f; }

float fraction_along(float low, float high, float value) {
  const float extent = high - low;
  if (!(extent > 0)) return 0.5f;
  return clamp_unit((value - low) / extent);
}

unsigned clockwise_quarter_turns(std::uint16_t rotation_deg) {
  // 450 degrees counts as one turn, 45 as none.
  return rotation_deg % 90 == 0 ? (rotation_deg / 90u) % 4u : 0u;
}

}  // namespace

Point marker_point(const Rect& drawn, Point pointer) {
  return Point{fraction_along(drawn.left, drawn.right, pointer.x), fraction_along(drawn.top, drawn.bottom, pointer.y)};
}

Point texture_point(Point marker, const TextureRange& range) {
  return Point{clamp_unit(marker.x * (range.u1 - range.u0) + range.u0),
               clamp_unit(marker.y * (range.v1 - range.v0) + range.v0)};
}

Point phone_point(Point shown, const ViewTransform& transform) {
  // A clockwise quarter turn takes the mirrored point (x, y) to (1 - y, x);
  // undo the turns first, then the mirrors.
  Point mirrored = shown;
  // With one turn, the mirrored point (0.2, 0.3) is shown at (0.7, 0.2), and case 1 gives back
  // (0.2, 1 - 0.7).
  switch (clockwise_quarter_turns(transform.rotation_deg)) {
    case 1:
      mirrored = Point{shown.y, 1 - shown.x};
      break;
    case 2:
      mirrored = Point{1 - shown.x, 1 - shown.y};
      break;
    case 3:
      mirrored = Point{1 - shown.y, shown.x};
      break;
    default:
      break;
  }
  return Point{transform.mirror_horizontal ? 1 - mirrored.x : mirrored.x,
               transform.mirror_vertical ? 1 - mirrored.y : mirrored.y};
}

TapResult tap_to_focus_at(const Placement& placement, Point pointer, const ViewTransform& transform) {
  const Point marker = marker_point(placement.drawn, pointer);
  const Point phone = phone_point(texture_point(marker, placement.range), transform);
  return TapResult{marker, TapToFocus{phone.x, phone.y}};
}

}  // namespace quillonex::desktop::view
