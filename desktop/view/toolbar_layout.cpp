/*
 * Turns the toolbar rectangle into positions for its controls and separators. The width picks a
 * table of sizes, the sizes shrink if the table does not fit, and a cursor then walks the row from
 * left to right. Each placing step advances that cursor, so the order of the calls is the order on
 * screen.
 */
#include "desktop/view/toolbar_layout.h"

#include <algorithm>
#include <cmath>

namespace quillonex::desktop::view {
namespace {

struct Widths {
  std::array<float, kToolbarControlCount> control;
  float gap;
  float group_spacing;
};

constexpr Widths kWide{{110, 100, 66, 76, 98, 112}, 6, 10};
constexpr Widths kMedium{{92, 78, 50, 60, 76, 90}, 4, 8};
constexpr Widths kCompact{{84, 36, 36, 36, 48, 36}, 4, 6};
constexpr std::array<float, kToolbarControlCount> kMinimums{64, 28, 28, 28, 34, 28};

constexpr float kMinToolbarWidth = 240;
constexpr float kMinScaledSum = 160;

ToolbarKind kind_for(float available) {
  if (available >= 600) return ToolbarKind::Wide;
  if (available >= 468) return ToolbarKind::Medium;
  return ToolbarKind::Compact;
}

const Widths& widths_for(ToolbarKind kind) {
  switch (kind) {
    case ToolbarKind::Wide:
      return kWide;
    case ToolbarKind::Medium:
      return kMedium;
    case ToolbarKind::Compact:
      break;
  }
  return kCompact;
}

float sum(const std::array<float, kToolbarControlCount>& widths) {
  float total = 0;
  for (float width : widths) total += width;
  return total;
}

}  // namespace

ToolbarLayout toolbar_layout(const Rect& toolbar) {
  // A toolbar narrower than 240 is laid out as if it were 240 wide, starting from its left edge.
  const float available = std::max(toolbar.width(), kMinToolbarWidth);
  ToolbarLayout layout;
  layout.kind = kind_for(available);
  // A copy, because the scaling below rewrites the control widths and the tables are constant.
  Widths widths = widths_for(layout.kind);
  const float spacing = 4 * widths.gap + 2 * widths.group_spacing;
  const float needed = spacing + sum(widths.control);
  if (available < needed) {
    // Only the controls shrink; gaps and group spacings keep their size. Compact at 240: spacing
    // is 28 and the widths sum to 276, so the scale is 212 / 276, about 0.768. Zoom goes from 84
    // to 64, rotate from 48 to 36, and the 36 px buttons would floor to 27 but are held at 28.
    const float scale = std::max(available - spacing, kMinScaledSum) / sum(widths.control);
    for (std::size_t i = 0; i < kToolbarControlCount; ++i) {
      widths.control[i] = std::max(std::floor(widths.control[i] * scale), kMinimums[i]);
    }
  }
  // The row: zoom, a group spacing with its separator, four controls a gap
  // apart, a group spacing with its separator, snapshot. It is centred on
  // the width it really takes (three gaps; the needed width above counts
  // four and only decides the scaling).
  const float row = 3 * widths.gap + 2 * widths.group_spacing + sum(widths.control);
  float x = toolbar.left + std::max((available - row) / 2, 0.0f);
  const float middle = (toolbar.top + toolbar.bottom) / 2;
  const auto place = [&](ToolbarControl which) {
    const float width = widths.control[static_cast<std::size_t>(which)];
    layout.controls[static_cast<std::size_t>(which)] =
        Rect{x, middle - kToolbarControlHeight / 2, x + width, middle + kToolbarControlHeight / 2};
    x += width;
  };
  const auto separate = [&](std::size_t index) {
    // Flooring puts the 1 px line on a whole pixel, while the cursor still moves by the full
    // spacing. In an 800 px toolbar at left 0, zoom spans 100 to 210, the line sits at 215 and
    // flash starts at 220.
    const float line_x = std::floor(x + widths.group_spacing / 2);
    layout.separators[index] =
        Rect{line_x, middle - kToolbarSeparatorHeight / 2, line_x + 1, middle + kToolbarSeparatorHeight / 2};
    x += widths.group_spacing;
  };
  place(ToolbarControl::Zoom);
  separate(0);
  place(ToolbarControl::Flash);
  x += widths.gap;
  place(ToolbarControl::AutoFocus);
  x += widths.gap;
  place(ToolbarControl::Flip);
  x += widths.gap;
  place(ToolbarControl::Rotate);
  separate(1);
  place(ToolbarControl::Snapshot);
  return layout;
}

// A width of 110 gives 32, 84 gives 24, and 64 rounds to 19 and is raised to 22.
float zoom_segment_width(float zoom_width) { return std::clamp(std::round(0.29f * zoom_width), 22.0f, 32.0f); }

}  // namespace quillonex::desktop::view
