/*
 * Checks the two parts behind a slider. The scale converts between a position from 0 to 1 and a
 * value, and has to stay usable for reversed, empty or non-finite ranges. The debounce decides
 * frame by frame whether a changed value is sent now: it needs the change flag, the drag flag and
 * a clock value, and the test supplies the times itself, so nothing waits.
 */
#include "desktop/view/slider_scale.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "desktop/view/slider_debounce.h"

namespace quillonex::desktop::view {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SliderScale, LogScaleMapsPositionsGeometrically) {
  // On this scale equal steps multiply the value, so the middle is the geometric mean, about 3536,
  // and not the arithmetic 25125.
  const SliderScale bitrate = SliderScale::logarithmic(250, 50000);
  EXPECT_EQ(bitrate.value_at(0), 250);
  EXPECT_EQ(bitrate.value_at(1), 50000);
  EXPECT_NEAR(bitrate.value_at(0.5f), std::sqrt(250.0f * 50000.0f), 0.5f);
  EXPECT_NEAR(bitrate.fraction_of(std::sqrt(250.0f * 50000.0f)), 0.5f, 1e-5f);
  for (const float t : {0.1f, 0.37f, 0.8f}) EXPECT_NEAR(bitrate.fraction_of(bitrate.value_at(t)), t, 1e-5f);
  const SliderScale linear = SliderScale::linear(2500, 9000);
  EXPECT_EQ(linear.value_at(0.5f), 5750);
  EXPECT_EQ(linear.fraction_of(5750), 0.5f);
}

struct RangeCase {
  const char* what;
  SliderScale scale;
  float low, high;
  bool logarithmic;
};

// Whatever the phone reports, the scale is an ordered interval with no
// logarithm of 0 in it.
TEST(SliderScale, UnusualRangesBecomeSafeIntervals) {
  // A lower end of 0 is raised to 1, or to the upper end if that is smaller, as with 0.5. Without
  // any positive value the scale turns linear.
  const RangeCase cases[] = {
      {"reversed log", SliderScale::logarithmic(3200, 100), 100, 3200, true},
      {"reversed linear", SliderScale::linear(6, -6), -6, 6, false},
      {"log from 0", SliderScale::logarithmic(0, 3200), 1, 3200, true},
      {"log from 0 below 1", SliderScale::logarithmic(0, 0.5f), 0.5f, 0.5f, true},
      {"log of nothing positive", SliderScale::logarithmic(-5, 0), -5, 0, false},
      {"one point", SliderScale::logarithmic(400, 400), 400, 400, true},
      {"non-finite ends", SliderScale::linear(kNaN, kInf), 0, 0, false},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.scale.low(), c.low);
    EXPECT_EQ(c.scale.high(), c.high);
    EXPECT_EQ(c.scale.is_logarithmic(), c.logarithmic);
    // Input outside the range, or not a number, must still land inside the interval. For one-point
    // scales this also rules out dividing by a width of 0.
    for (const float input : {kNaN, kInf, -kInf, -1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 1e9f}) {
      const float value = c.scale.value_at(input);
      const float clamped = c.scale.clamp(input);
      const float fraction = c.scale.fraction_of(input);
      EXPECT_TRUE(std::isfinite(value) && value >= c.low && value <= c.high) << input << " -> " << value;
      EXPECT_TRUE(std::isfinite(clamped) && clamped >= c.low && clamped <= c.high) << input << " -> " << clamped;
      EXPECT_TRUE(fraction >= 0 && fraction <= 1) << input << " -> " << fraction;
    }
  }
}

TEST(SliderScale, ChangesBelowTheThresholdAreNotChanges) {
  EXPECT_FALSE(slider_moved(1.0f, 1.00005f));
  EXPECT_TRUE(slider_moved(1.0f, 1.0002f));
  // A difference with NaN is NaN, and testing whether that exceeds a threshold is false, so this
  // case needs its own handling.
  EXPECT_TRUE(slider_moved(1.0f, kNaN));
}

// One slider's frames: what the pointer did and whether the value goes out.
struct DebounceStep {
  int at_ms;
  bool changed;
  bool dragging;
  bool sends;
};

TEST(SliderDebounce, SendsWhenTheValueRestsOrTheSliderIsReleased) {
  // In the dragging case the last change comes at 200 ms; 379 is still too early and 380 sends, so
  // the quiet time is 180 ms. At 500 nothing is sent again.
  const struct {
    const char* what;
    std::vector<DebounceStep> steps;
  } cases[] = {
      {"a click on the track sends at once", {{0, true, false, true}, {16, false, false, false}}},
      {"dragging sends nothing while the value keeps moving",
       {{0, true, true, false}, {100, true, true, false}, {200, true, true, false}, {379, false, true, false},
        {380, false, true, true}, {500, false, true, false}}},
      {"release sends a pending change at once", {{0, true, true, false}, {50, false, false, true}}},
      {"holding still without a change sends nothing", {{0, false, true, false}, {1000, false, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, since a pending change would carry over.
    SliderDebounce debounce(kBitrateQuietTime);
    const auto start = SliderDebounce::Clock::time_point{} + std::chrono::hours(1);
    for (const DebounceStep& step : c.steps) {
      EXPECT_EQ(debounce.update(step.changed, step.dragging, start + std::chrono::milliseconds(step.at_ms)),
                step.sends)
          << "at " << step.at_ms << " ms";
    }
    EXPECT_FALSE(debounce.pending());
  }
}

TEST(SliderDebounce, APresetReplacesThePendingChange) {
  SliderDebounce debounce(kFocusQuietTime);
  const auto start = SliderDebounce::Clock::time_point{};
  EXPECT_FALSE(debounce.update(true, true, start));
  EXPECT_TRUE(debounce.pending());
  // Without this the release in the next step would send the old value after the preset.
  debounce.cancel();
  EXPECT_FALSE(debounce.update(false, false, start + std::chrono::milliseconds(60)));
}

}  // namespace
}  // namespace quillonex::desktop::view
