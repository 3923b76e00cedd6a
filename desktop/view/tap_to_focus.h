// Tap to focus: from a click on the drawn picture to the point the phone
// focuses on.
//
// The picture on screen is the phone's picture after the desktop's own
// transform (mirrored first, then turned clockwise by rotation_deg), possibly
// cropped (the texture range of its placement). The phone knows only its
// unturned picture, so the click is taken back through all three:
//
//   pointer -> marker point M (0..1 of the drawn rectangle)
//           -> texture point (through the texture range shown)
//           -> phone point (the transform undone)
//
// Pure functions; the drawing code calls tap_to_focus_at on a primary click
// and keeps the marker point for the focus marker.
#pragma once

#include <cstdint>

#include "desktop/view/geometry.h"
#include "protocol/camera_command.h"

namespace quillonex::desktop::view {

// The desktop's picture transform as the requested-settings mirror holds it.
struct ViewTransform {
  std::uint16_t rotation_deg = 0;  // clockwise; values that are not a multiple of 90 count as 0
  bool mirror_horizontal = false;
  bool mirror_vertical = false;
};

// (P - drawn min) / (drawn max - drawn min) per axis, clamped to 0..1; the
// centre along an axis on which the rectangle has no extent.
Point marker_point(const Rect& drawn, Point pointer);
// M mapped into the texture range shown, clamped to 0..1.
Point texture_point(Point marker, const TextureRange& range);
// The point of the phone's picture that the transform moved to `shown`
// (both normalised, 0..1 from the left and top edges).
Point phone_point(Point shown, const ViewTransform& transform);

struct TapResult {
  Point marker;       // for the focus marker, in the drawn rectangle
  TapToFocus command;  // for send_command
};
TapResult tap_to_focus_at(const Placement& placement, Point pointer, const ViewTransform& transform);

}  // namespace quillonex::desktop::view
