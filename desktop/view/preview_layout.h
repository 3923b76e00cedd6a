// The central panel's geometry: the toolbar strip along the bottom, the
// picture area above it, and where a picture is drawn in that area.
//
//   idle placement  the idle picture (and the test camera's scene, which is
//                   drawn the same way): a bottom-aligned band across the
//                   full width showing the middle of the image in narrow
//                   areas; the whole area with the top cropped in wide ones
//   live placement  the live picture fitted whole and centred, 4 px inside
//                   the area
//
// Pure functions of the panel rectangle and picture size, called by the
// drawing code every frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "desktop/view/geometry.h"

namespace quillonex::desktop::view {

inline constexpr float kStripHeight = 52;
inline constexpr float kMinPictureAreaHeight = 160;
inline constexpr float kLiveInset = 4;

struct CentralLayout {
  Rect picture_area;  // left..right x top..E
  Rect strip;         // left..right x E..bottom
  float strip_line_y = 0;  // the 1 px line along the strip's top edge
  Rect toolbar;       // the strip inset by 12 px across and 9 px down
};

CentralLayout central_layout(const Rect& panel);

// The idle picture (16:9) in `area`.
Placement idle_placement(const Rect& area);
// A texture_width x texture_height picture fitted whole, centred, 4 px inside `area`.
Placement live_placement(const Rect& area, std::uint32_t texture_width, std::uint32_t texture_height);
// The live picture's placement: the idle placement while the test camera
// runs upright or upside down (it draws the idle scene), else the live one.
Placement picture_placement(const Rect& area, std::uint32_t texture_width, std::uint32_t texture_height,
                            bool test_camera_running, std::uint16_t rotation_deg);

// ---- overlays -------------------------------------------------------------------

// The "No Signal" card's vertical centres around its centre point.
struct NoSignalLayout {
  float icon_y = 0;
  float title_y = 0;
  float message_y = 0;  // meaningful only with a message
};
NoSignalLayout no_signal_layout(Point centre, bool with_message);
// Cards and overlays at this opacity or less are not drawn.
inline constexpr float kInvisibleOpacity = 0.005f;

// The notice pill for a text `text_width` px wide: 12 px from the picture
// area's bottom-right corner, (text width + 24) x 30 px, with its accent bar.
struct NoticePill {
  Rect pill;
  Rect accent_bar;
  Point text_centre;
};
NoticePill notice_pill(const Rect& picture_area, float text_width);

}  // namespace quillonex::desktop::view
