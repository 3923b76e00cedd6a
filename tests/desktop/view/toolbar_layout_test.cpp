/*
 * Checks how a toolbar rectangle becomes a row of six controls. The width picks one of three
 * kinds, each with its own control widths, which shrink when the row does not fit; the row is then
 * centred and given two separators. The expected values are whole pixels, so the comparisons are
 * exact.
 */
#include "desktop/view/toolbar_layout.h"

#include <array>

#include <gtest/gtest.h>

namespace quillonex::desktop::view {
namespace {

using Widths = std::array<float, kToolbarControlCount>;  // zoom, flash, AF, flip, rotate, snapshot

Widths widths_of(const ToolbarLayout& layout) {
  Widths widths{};
  for (std::size_t i = 0; i < kToolbarControlCount; ++i) widths[i] = layout.controls[i].width();
  return widths;
}

struct WidthCase {
  float toolbar_width;
  ToolbarKind kind;
  Widths widths;
};

TEST(ToolbarLayout, WidthsPerLayoutAndScaling) {
  const WidthCase cases[] = {
      {800, ToolbarKind::Wide, {110, 100, 66, 76, 98, 112}},
      {606, ToolbarKind::Wide, {110, 100, 66, 76, 98, 112}},  // exactly the needed width
      {600, ToolbarKind::Wide, {108, 98, 65, 75, 96, 110}},   // scaled by 556 / 562, floored
      {599, ToolbarKind::Medium, {92, 78, 50, 60, 76, 90}},
      {478, ToolbarKind::Medium, {92, 78, 50, 60, 76, 90}},
      {468, ToolbarKind::Medium, {89, 76, 48, 58, 74, 87}},  // scaled by 436 / 446
      {467, ToolbarKind::Compact, {84, 36, 36, 36, 48, 36}},
      {304, ToolbarKind::Compact, {84, 36, 36, 36, 48, 36}},
      {240, ToolbarKind::Compact, {64, 28, 28, 28, 36, 28}},  // scaled by 212 / 276, minimums
      {100, ToolbarKind::Compact, {64, 28, 28, 28, 36, 28}},  // narrower than 240 counts as 240
  };
  // The kind changes at fixed widths, 600 and 468, not where a row stops fitting, so the narrowest
  // Wide and Medium rows are already scaled. At 600, zoom is 110 * 556 / 562 = 108.8, floored to
  // 108. At 240, a 36 px control would floor to 27 but is kept at 28.
  for (const WidthCase& c : cases) {
    const ToolbarLayout layout = toolbar_layout(Rect{0, 557, c.toolbar_width, 591});
    EXPECT_EQ(layout.kind, c.kind) << c.toolbar_width;
    EXPECT_EQ(layout.icons_only(), c.kind == ToolbarKind::Compact) << c.toolbar_width;
    EXPECT_EQ(widths_of(layout), c.widths) << c.toolbar_width;
  }
}

TEST(ToolbarLayout, RowIsCentredWithSeparatorsBetweenTheGroups) {
  const ToolbarLayout layout = toolbar_layout(Rect{12, 557, 812, 591});
  const auto& c = layout.controls;
  // 562 px of controls, three 6 px gaps and two 10 px group spacings: 600 px, 100 px either side.
  EXPECT_EQ(c[0].left, 112);
  // The toolbar starts at 12, so the row runs from 12 + 100 to 112 + 600; centring is relative to
  // the toolbar, not to zero.
  EXPECT_EQ(c[5].right, 712);
  EXPECT_EQ(c[1].left - c[0].right, 10);
  EXPECT_EQ(c[2].left - c[1].right, 6);
  EXPECT_EQ(c[3].left - c[2].right, 6);
  EXPECT_EQ(c[4].left - c[3].right, 6);
  EXPECT_EQ(c[5].left - c[4].right, 10);
  for (const Rect& control : c) {
    EXPECT_EQ(control.top, 557);
    EXPECT_EQ(control.bottom, 591);
  }
  // Each separator stands inside a 10 px group spacing and touches neither neighbour. It is 22 px
  // high in a 34 px row, which leaves 6 px above: 557 + 6 = 563.
  for (std::size_t i = 0; i < 2; ++i) {
    const Rect& line = layout.separators[i];
    const Rect& before = i == 0 ? c[0] : c[4];
    const Rect& after = i == 0 ? c[1] : c[5];
    EXPECT_GT(line.left, before.right);
    EXPECT_LT(line.right, after.left);
    EXPECT_EQ(line.height(), 22);
    EXPECT_EQ(line.top, 563);
  }
  EXPECT_EQ(layout.control(ToolbarControl::Snapshot), c[5]);
}

TEST(ToolbarLayout, ZoomSegments) {
  // 64 and 200 show the limits: in proportion to 84 and 24, a zoom control of 64 would get about
  // 18 but gets 22, and 200 gets no more than 110 does.
  const std::pair<float, float> cases[] = {{110, 32}, {92, 27}, {84, 24}, {64, 22}, {200, 32}};
  for (const auto& [zoom, segment] : cases) EXPECT_EQ(zoom_segment_width(zoom), segment) << zoom;
}

}  // namespace
}  // namespace quillonex::desktop::view
