/*
 * Checks where the preview panel puts things: the split into picture area and toolbar strip, the
 * idle and live pictures inside that area, and the overlays. The placement functions return a
 * rectangle on screen plus the part of the texture to show. The idle picture fills its rectangle
 * by cropping, while a live picture is shown whole and leaves margins instead.
 */
#include "desktop/view/preview_layout.h"

#include <cmath>

#include <gtest/gtest.h>

namespace quillonex::desktop::view {
namespace {

void expect_rect_near(const Rect& got, const Rect& want, float tolerance = 1e-3f) {
  EXPECT_NEAR(got.left, want.left, tolerance);
  EXPECT_NEAR(got.top, want.top, tolerance);
  EXPECT_NEAR(got.right, want.right, tolerance);
  EXPECT_NEAR(got.bottom, want.bottom, tolerance);
}

// Texture coordinates run from 0 to 1, so they need a much tighter tolerance than pixels.
void expect_range_near(const TextureRange& got, const TextureRange& want) {
  EXPECT_NEAR(got.u0, want.u0, 1e-5f);
  EXPECT_NEAR(got.v0, want.v0, 1e-5f);
  EXPECT_NEAR(got.u1, want.u1, 1e-5f);
  EXPECT_NEAR(got.v1, want.v1, 1e-5f);
}

TEST(PreviewLayout, StripTakesTheBottomUnlessThePanelIsShort) {
  // The strip is 52 px high, and the toolbar sits inside it with 12 px at the sides and 9 px above
  // and below.
  const CentralLayout usual = central_layout(Rect{0, 0, 1000, 600});
  EXPECT_EQ(usual.picture_area, (Rect{0, 0, 1000, 548}));
  EXPECT_EQ(usual.strip, (Rect{0, 548, 1000, 600}));
  EXPECT_EQ(usual.toolbar, (Rect{12, 557, 988, 591}));
  EXPECT_EQ(usual.strip_line_y, 548);

  // The panel is 180 px high, so after 160 px for the picture only 20 px remain for the strip.
  const CentralLayout short_panel = central_layout(Rect{0, 54, 800, 234});
  EXPECT_EQ(short_panel.picture_area.bottom, 214) << "the picture area keeps 160 px";
  EXPECT_EQ(short_panel.strip, (Rect{0, 214, 800, 234}));

  EXPECT_EQ(central_layout(Rect{0, 54.4f, 800, 654.7f}).strip_line_y, 603) << "the line sits on a whole pixel";
}

struct IdleCase {
  const char* what;
  Rect area;
  Rect drawn;
  TextureRange range;
};

TEST(PreviewLayout, IdlePicturePlacement) {
  // In the first row, 16:9 over 1000:548 leaves 97.4 % of the height visible. Of the 2.58 %
  // cropped, 82 % comes off the top, which gives 0.0211.
  const IdleCase cases[] = {
      // 1000 x 548 (ratio 1.82): wide, the top takes 82 % of the crop.
      {"the 1000 x 600 panel", {0, 0, 1000, 548}, {0, 0, 1000, 548}, {0, 0.0211378f, 1, 0.9953600f}},
      {"exactly 16:9 counts as narrow and shows everything", {0, 0, 960, 540}, {0, 0, 960, 540}, {0, 0, 1, 1}},
      // Band height clamp(337.5, 448, 800) = 448, bottom-aligned; shows 600 / 796.4 of the width.
      {"tall area", {0, 0, 600, 800}, {0, 352, 600, 800}, {0.1233259f, 0, 0.8766741f, 1}},
      {"very tall area shows at least 5 %", {10, 20, 20, 1020}, {10, 460, 20, 1020}, {0.475f, 0, 0.525f, 1}},
      {"very wide area", {0, 0, 2000, 300}, {0, 0, 2000, 300}, {0, 0.6013333f, 1, 0.8680000f}},
      {"extremely wide area shows at least 5 %", {0, 0, 10000, 100}, {0, 0, 10000, 100}, {0, 0.779f, 1, 0.829f}},
  };
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Placement placement = idle_placement(c.area);
    expect_rect_near(placement.drawn, c.drawn);
    expect_range_near(placement.range, c.range);
  }
  // An area without size must not lead to a division by zero that ends up in the drawing
  // coordinates.
  const Placement empty = idle_placement(Rect{5, 5, 5, 5});
  EXPECT_TRUE(std::isfinite(empty.range.u0) && std::isfinite(empty.range.v0) && std::isfinite(empty.drawn.top));
}

struct LiveCase {
  const char* what;
  Rect area;
  std::uint32_t width, height;
  Rect drawn;
};

TEST(PreviewLayout, LivePictureFitsWholeAndCentred) {
  // The picture keeps 4 px from the edges. In the first row 992 x 540 remains; 540 px of height
  // gives 960 px of width, centred from 20 to 980.
  const LiveCase cases[] = {
      {"landscape in a wide area", {0, 0, 1000, 548}, 1920, 1080, {20, 4, 980, 544}},
      {"portrait in a wide area", {0, 0, 1000, 548}, 1080, 1920, {348.125f, 4, 651.875f, 544}},
      {"landscape in a tall area", {100, 50, 500, 850}, 1920, 1080, {104, 339.75f, 496, 560.25f}},
      {"a sliver keeps aspect 0.2", {0, 0, 1000, 548}, 10, 1000, {446, 4, 554, 544}},
      {"no height counts as 1", {0, 0, 1000, 548}, 4, 0, {4, 150, 996, 398}},
      {"an area smaller than the inset", {0, 0, 6, 6}, 1920, 1080, {3, 3, 3, 3}},
  };
  for (const LiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Placement placement = live_placement(c.area, c.width, c.height);
    expect_rect_near(placement.drawn, c.drawn);
    EXPECT_EQ(placement.range, TextureRange{});
  }
}

TEST(PreviewLayout, TestCameraDrawsLikeTheIdlePictureOnlyUprightOrUpsideDown) {
  const Rect area{0, 0, 600, 800};
  // A quarter turn makes the picture upright in shape, so it is placed like any live picture.
  for (const std::uint16_t rotation : {0, 90, 180, 270}) {
    const bool idle_like = rotation % 180 == 0;
    EXPECT_EQ(picture_placement(area, 1920, 1080, true, rotation),
              idle_like ? idle_placement(area) : live_placement(area, 1920, 1080))
        << rotation;
    EXPECT_EQ(picture_placement(area, 1920, 1080, false, rotation), live_placement(area, 1920, 1080)) << rotation;
  }
}

// Without a message, icon and title both move down by 12 px so that the smaller group stays
// balanced around the anchor.
TEST(PreviewLayout, OverlaysAroundTheirAnchors) {
  const NoSignalLayout with_message = no_signal_layout(Point{500, 274}, true);
  EXPECT_EQ(with_message.icon_y, 242);
  EXPECT_EQ(with_message.title_y, 286);
  EXPECT_EQ(with_message.message_y, 316);
  const NoSignalLayout without = no_signal_layout(Point{500, 274}, false);
  EXPECT_EQ(without.icon_y, 254);
  EXPECT_EQ(without.title_y, 298);

  // A text 100 px wide gives a pill of 124 x 30 px, kept 12 px from the right and bottom edges of
  // the area.
  const NoticePill pill = notice_pill(Rect{0, 0, 1000, 548}, 100);
  EXPECT_EQ(pill.pill, (Rect{864, 506, 988, 536}));
  EXPECT_EQ(pill.accent_bar, (Rect{865, 511, 867.5f, 531}));
  EXPECT_EQ(pill.text_centre, (Point{927, 521}));
}

}  // namespace
}  // namespace quillonex::desktop::view
