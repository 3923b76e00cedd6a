// The toolbar along the bottom of the central panel: six controls in three
// groups (zoom | flash, AF, flip, rotate | snapshot), 34 px high, with a
// 22 px separator between groups. Three layouts by the available width:
//
//   layout   width a         zoom flash AF flip rotate snapshot gap group
//   wide     a >= 600         110  100  66   76    98      112   6    10
//   medium   468 <= a < 600    92   78  50   60    76       90   4     8
//   compact  a < 468           84   36  36   36    48       36   4     6
//
// a is the toolbar's width, at least 240. When a is below the layout's
// needed width (4 gaps + 2 group spacings + the six widths) every width is
// scaled down (floored, with per-control minimums). The row is centred. In
// the compact layout buttons show icons only.
//
// A pure function of the toolbar rectangle, called each frame.
#pragma once

#include <array>
#include <cstddef>

#include "desktop/view/geometry.h"

namespace quillonex::desktop::view {

enum class ToolbarKind { Wide, Medium, Compact };

enum class ToolbarControl : std::size_t { Zoom, Flash, AutoFocus, Flip, Rotate, Snapshot };
inline constexpr std::size_t kToolbarControlCount = 6;

inline constexpr float kToolbarControlHeight = 34;
inline constexpr float kToolbarSeparatorHeight = 22;

struct ToolbarLayout {
  ToolbarKind kind = ToolbarKind::Wide;
  std::array<Rect, kToolbarControlCount> controls;  // indexed by ToolbarControl
  std::array<Rect, 2> separators;                    // 1 px wide lines between the groups
  bool icons_only() const { return kind == ToolbarKind::Compact; }
  const Rect& control(ToolbarControl which) const { return controls[static_cast<std::size_t>(which)]; }
};

ToolbarLayout toolbar_layout(const Rect& toolbar);

// The zoom group's "-" and "+" segments: clamp(round(0.29 x width), 22, 32) px each.
float zoom_segment_width(float zoom_width);

}  // namespace quillonex::desktop::view
