/*
 * Follows a click on the drawn preview to its two results: the marker, a point from 0 to 1 across
 * the picture as shown, and the command, the same spot in the phone's own picture. The drawn
 * rectangle alone decides the marker; the placement's texture range and the rotation and mirrors
 * account for how the command differs from it. Two helper steps, marker_point and phone_point, are
 * also checked alone with unusual input.
 */
#include "desktop/view/tap_to_focus.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/publish/orient.h"
#include "desktop/view/preview_layout.h"

namespace quillonex::desktop::view {
namespace {

TEST(TapToFocus, CentreOfAFullyShownPictureIsTheCentre) {
  const Placement placement = live_placement(Rect{0, 0, 1000, 548}, 1920, 1080);
  const TapResult tap = tap_to_focus_at(placement, placement.drawn.centre(), ViewTransform{});
  EXPECT_EQ(tap.marker, (Point{0.5f, 0.5f}));
  EXPECT_EQ(tap.command, (TapToFocus{0.5f, 0.5f}));
}

TEST(TapToFocus, NarrowPlacementMapsThroughTheShownRange) {
  const Placement placement = idle_placement(Rect{0, 0, 600, 800});  // shows u 0.1233..0.8767
  // The drawn rectangle is 600 by 448, so these offsets are a quarter of each side. Only the width
  // is cut, so the command's x is 0.1233 + 0.25 * 0.7533 = 0.3117 while y stays 0.25.
  const Point pointer{placement.drawn.left + 150, placement.drawn.top + 112};
  const TapResult tap = tap_to_focus_at(placement, pointer, ViewTransform{});
  EXPECT_NEAR(tap.marker.x, 0.25f, 1e-6f);
  EXPECT_NEAR(tap.marker.y, 0.25f, 1e-6f);
  EXPECT_NEAR(tap.command.norm_x, 0.1233259f + 0.25f * 0.7533482f, 1e-5f);
  EXPECT_NEAR(tap.command.norm_y, 0.25f, 1e-6f);
}

TEST(TapToFocus, PointsOutsideOrOnAnEmptyPictureStayInside) {
  const Rect drawn{100, 100, 300, 200};
  // Before limiting, x is (50 - 100) / 200 = -0.25 and y is (500 - 100) / 100 = 4; each is held to
  // its nearer edge.
  EXPECT_EQ(marker_point(drawn, Point{50, 500}), (Point{0, 1}));
  EXPECT_EQ(marker_point(drawn, Point{400, -5}), (Point{1, 0}));
  EXPECT_EQ(marker_point(Rect{10, 10, 10, 10}, Point{10, 10}), (Point{0.5f, 0.5f})) << "no 0/0";
  EXPECT_EQ(marker_point(drawn, Point{NAN, 150}), (Point{0.5f, 0.5f}));
}

// The marker pixel of a picture the phone sent, turned and mirrored by the
// desktop's own orientation: a click on it on screen must reach the phone as
// that pixel of its unturned picture, for every rotation and mirror.
TEST(TapToFocus, UndoesEveryRotationAndMirror) {
  constexpr std::uint32_t kWidth = 8;
  constexpr std::uint32_t kHeight = 5;
  const std::uint32_t marker_x = 6;
  const std::uint32_t marker_y = 1;
  std::vector<std::uint8_t> source(kWidth * kHeight * 4, 0);
  source[(marker_y * kWidth + marker_x) * 4] = 255;

  for (const std::uint16_t rotation : {0, 90, 180, 270}) {
    for (const bool mirror_horizontal : {false, true}) {
      for (const bool mirror_vertical : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "rotation " << rotation << " mirrors " << mirror_horizontal << "/"
                                          << mirror_vertical);
        std::vector<std::uint8_t> shown(source.size());
        ASSERT_TRUE(orient(source, kWidth, kHeight, rotation, mirror_horizontal, mirror_vertical, shown));
        const PictureSize size = oriented_size(kWidth, kHeight, rotation);
        // Ends because orient only moves pixels, so the single 255 must still be somewhere in the
        // picture.
        std::uint32_t found = 0;
        while (shown[found * 4] != 255) ++found;
        const float shown_x = (found % size.width + 0.5f) / size.width;
        // The row is an integer division, and the added half aims at the pixel's centre. Unturned,
        // index 14 is column 6, row 1, which gives 0.8125 and 0.3.
        const float shown_y = (found / size.width + 0.5f) / size.height;

        // The picture drawn at 10 px per pixel at (40, 30).
        const Placement placement{Rect{40, 30, 40 + 10.0f * size.width, 30 + 10.0f * size.height}, TextureRange{}};
        const Point pointer{40 + shown_x * placement.drawn.width(), 30 + shown_y * placement.drawn.height()};
        const TapResult tap =
            tap_to_focus_at(placement, pointer, ViewTransform{rotation, mirror_horizontal, mirror_vertical});
        EXPECT_NEAR(tap.marker.x, shown_x, 1e-5f) << "the marker stays where the click was";
        EXPECT_NEAR(tap.command.norm_x, (marker_x + 0.5f) / kWidth, 1e-5f);
        EXPECT_NEAR(tap.command.norm_y, (marker_y + 0.5f) / kHeight, 1e-5f);
      }
    }
  }
}

TEST(TapToFocus, RotationsThatAreNoQuarterTurnLeaveThePointAlone) {
  EXPECT_EQ(phone_point(Point{0.2f, 0.7f}, ViewTransform{45, false, false}), (Point{0.2f, 0.7f}));
  // 450 counts as 90, where the phone's x is the shown y and its y is 1 - the shown x.
  EXPECT_EQ(phone_point(Point{0.2f, 0.7f}, ViewTransform{450, false, false}), (Point{0.7f, 0.8f}));
}

}  // namespace
}  // namespace quillonex::desktop::view
