/*
 * Checks two marks that expire by age: a text notice and a focus marker whose size and opacity
 * depend on its age. The caller passes the time to both the setting and the reading call, so the
 * tests step through exact ages without waiting. Reading a mark past its end also clears it, which
 * makes the order of the calls matter.
 */
#include "desktop/view/timed_marks.h"

#include <gtest/gtest.h>

namespace quillonex::desktop::view {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(5);

TEST(Notice, ShowsForFourSeconds) {
  Notice notice;
  EXPECT_EQ(notice.current(kStart), nullptr);
  notice.show("Saved Harbinova_1.jpg", kStart);
  const struct {
    Clock::duration age;
    bool shown;
  } steps[] = {{milliseconds(0), true}, {milliseconds(3999), true}, {milliseconds(4000), true},
               {milliseconds(4000) + nanoseconds(1), false}, {milliseconds(3000), false}};
  // One notice serves all steps in order. The limit of 4000 ms is still shown, one nanosecond
  // later is not, and the last step goes back to 3000 ms to prove that the expired text was
  // dropped.
  for (const auto& step : steps) {
    const std::string* text = notice.current(kStart + step.age);
    EXPECT_EQ(text != nullptr, step.shown) << step.age.count();
    if (text) {
      EXPECT_EQ(*text, "Saved Harbinova_1.jpg");
    }
  }
}

TEST(Notice, ANewNoticeReplacesTheOldAndRestartsItsTime) {
  Notice notice;
  notice.show("first", kStart);
  notice.show("second", kStart + milliseconds(3000));
  // 6000 ms is past the first notice's end but only 3000 ms into the second, which lasts until
  // 7000.
  ASSERT_NE(notice.current(kStart + milliseconds(6000)), nullptr);
  EXPECT_EQ(*notice.current(kStart + milliseconds(6000)), "second");
  EXPECT_EQ(notice.current(kStart + milliseconds(7001)), nullptr);
}

TEST(FocusMarker, ShrinksAndFadesForOnePointSixSeconds) {
  const struct {
    int age_ms;
    float half_side;
    float opacity;
  } steps[] = {{0, 28, 1}, {500, 25, 0.6875f}, {1000, 22, 0.375f}, {1500, 20, 0.0625f}, {1599, 20, 0.000625f}};
  // Opacity is 1 - age / 1600. The half side loses 6 per 1000 ms but stops at 20, where 1500 ms
  // would otherwise give 19.
  for (const auto& step : steps) {
    FocusMarker marker;
    marker.set(Point{0.25f, 0.75f}, kStart);
    const auto look = marker.current(kStart + milliseconds(step.age_ms));
    ASSERT_TRUE(look) << step.age_ms;
    EXPECT_EQ(look->position, (Point{0.25f, 0.75f}));
    EXPECT_NEAR(look->half_side, step.half_side, 1e-4f) << step.age_ms;
    EXPECT_NEAR(look->opacity, step.opacity, 1e-4f) << step.age_ms;
  }
  FocusMarker marker;
  marker.set(Point{0.5f, 0.5f}, kStart);
  EXPECT_TRUE(marker.showing());
  // Unlike the notice, the marker is already gone at its limit. showing() takes no time, so it
  // turns false only once this call has cleared the marker.
  EXPECT_FALSE(marker.current(kStart + milliseconds(1600)));
  EXPECT_FALSE(marker.showing()) << "cleared at 1.6 s";
  EXPECT_FALSE(marker.current(kStart + milliseconds(100)));
}

}  // namespace
}  // namespace quillonex::desktop::view
