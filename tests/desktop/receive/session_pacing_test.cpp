// The receive path's rules as tables: rates, batch start point, pacing marks
// and picture requests.
#include "desktop/receive/session_pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillonex::desktop {
namespace {

TEST(SessionRates, EffectiveFrameRateAndDefaultBitrate) {
  struct Case {
    std::uint32_t requested, effective, bitrate;
  };
  const Case cases[] = {{10, 24, 5100}, {0, 24, 5100},   {25, 25, 5100},  {26, 26, 6000},    {30, 30, 6000},
                        {54, 54, 6000}, {55, 55, 9900},  {60, 60, 9900},  {99, 99, 9900},    {100, 100, 14099},
                        {120, 120, 14099}, {200, 120, 14099}};
  for (const Case& c : cases) {
    EXPECT_EQ(effective_frame_rate(c.requested), c.effective) << c.requested;
    EXPECT_EQ(default_bitrate_kbps(c.requested), c.bitrate) << c.requested;
  }
}

// Frames written as letters: c = configuration, k = key frame, d = delta.
std::vector<BatchFrameKind> batch(const std::string& letters) {
  std::vector<BatchFrameKind> frames;
  for (char letter : letters) frames.push_back({letter == 'k', letter == 'c'});
  return frames;
}

TEST(BatchStartPoint, StartsAtTheNewestKeyFrameWithItsParameterSets) {
  struct Case {
    std::string frames;
    std::size_t start;
  };
  const Case cases[] = {
      {"ckdd", 0},   // decodes all four
      {"ddckd", 2},  // the two leading deltas are skipped
      {"dcdk", 3},   // the config before the start is fed separately; the delta between is skipped
      {"dddd", 0},   // no key frame: everything
      {"", 0},
      {"kdkd", 2},   // the newest key frame wins
      {"ck", 0},
      {"kc", 0},     // a trailing configuration frame is not a start
      {"dck", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_start_point(batch(c.frames)), c.start) << c.frames;
}

TEST(FramePacer, ParametersForRates) {
  struct Case {
    std::uint32_t fps, rate;
    std::uint64_t interval, tolerance;
  };
  const Case cases[] = {{30, 30, 33'333'333, 2'000'000},
                        {120, 120, 8'333'333, 1'388'888},
                        {0, 1, 1'000'000'000, 2'000'000},
                        {500, 240, 4'166'666, 694'444}};
  for (const Case& c : cases) {
    FramePacer pacer;
    pacer.configure(c.fps);
    EXPECT_EQ(pacer.rate(), c.rate) << c.fps;
    EXPECT_EQ(pacer.interval_ns(), c.interval) << c.fps;
    EXPECT_EQ(pacer.tolerance_ns(), c.tolerance) << c.fps;
  }
}

TEST(FramePacer, MarksFramesThatAreDue) {
  constexpr std::uint64_t ms = 1'000'000;
  struct Case {
    const char* name;
    std::uint32_t fps;
    std::vector<std::uint64_t> times_ns;
    std::vector<bool> marks;
  };
  const Case cases[] = {
      {"second frame more than the tolerance early", 30, {0, 10 * ms, 40 * ms}, {true, false, true}},
      {"within the tolerance of the due time", 30, {0, 32 * ms, 65 * ms}, {true, true, true}},
      {"double rate input keeps every other", 30, {0, 16 * ms, 33 * ms, 50 * ms, 66 * ms, 83 * ms, 100 * ms},
       {true, false, true, false, true, false, true}},
      {"backwards in time restarts", 30, {100 * ms, 110 * ms, 50 * ms, 60 * ms}, {true, false, true, false}},
      {"a gap over 500 ms restarts", 30, {0, 10 * ms, 511 * ms, 512 * ms}, {true, false, true, false}},
      {"a gap of exactly 500 ms does not restart", 30, {0, 500 * ms, 501 * ms}, {true, true, false}},
      {"a late frame schedules from itself", 30, {0, 200 * ms, 210 * ms, 234 * ms}, {true, true, false, true}},
      {"near the end of time the due time saturates", 30, {~std::uint64_t{0} - 5 * ms, ~std::uint64_t{0}}, {true, true}},
  };
  for (const Case& c : cases) {
    FramePacer pacer;
    pacer.configure(c.fps);
    std::vector<bool> marks;
    for (std::uint64_t t : c.times_ns) marks.push_back(pacer.mark(t));
    EXPECT_EQ(marks, c.marks) << c.name;
  }
}

TEST(FramePacer, ReconfiguringClearsTheScheduleOnlyWhenTheRateChanges) {
  constexpr std::uint64_t ms = 1'000'000;
  FramePacer pacer;
  pacer.configure(30);
  EXPECT_TRUE(pacer.mark(0));
  pacer.configure(30);  // same rate: the schedule stays
  EXPECT_FALSE(pacer.mark(10 * ms));
  pacer.configure(24);  // new rate: the next frame starts afresh
  EXPECT_TRUE(pacer.mark(11 * ms));
  EXPECT_EQ(pacer.interval_ns(), 41'666'666u);
}

TEST(PacingTime, TimestampZeroUsesTheSessionClock) {
  EXPECT_EQ(pacing_time_ns(1'500, std::chrono::microseconds(99)), 1'500'000u);
  EXPECT_EQ(pacing_time_ns(0, std::chrono::microseconds(2'000)), 2'000'000u);
  EXPECT_EQ(pacing_time_ns(~std::uint64_t{0}, std::chrono::microseconds(0)), ~std::uint64_t{0});
}

TEST(PictureRequests, OnlyTheLastMarkedPictureOfABusyBatch) {
  // Frames written as letters: c = configuration, m = marked picture, u = unmarked picture.
  auto frames = [](const std::string& letters) {
    std::vector<PacedFrame> result;
    for (char letter : letters) result.push_back({letter == 'c', letter == 'm'});
    return result;
  };
  struct Case {
    std::string frames;
    bool output_wanted;
    std::vector<bool> requests;
  };
  const Case cases[] = {
      {"mm", true, {true, true}},                        // fewer than three pictures: every marked one
      {"cmu", true, {false, true, false}},               // configuration frames never ask
      {"mmm", true, {false, false, true}},               // three pictures: the last marked only
      {"cmmum", true, {false, false, false, false, true}},
      {"mmuu", true, {false, true, false, false}},       // the last marked, not the last frame
      {"cuuu", true, {false, false, false, false}},
      {"mm", false, {false, false}},                     // nobody watches: no pictures at all
      {"", true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture_requests(frames(c.frames), c.output_wanted), c.requests) << c.frames << " " << c.output_wanted;
  }
}

// The presentation gate on the receiver's clock: a steady or jittery stream
// at the frame rate passes whole; a burst after a stall passes only as much
// as the saved-up credit, so that no second shows more than the rate (and
// the credit) allows.
TEST(PresentationGate, HoldsPresentationToTheFrameRateOnTheReceiversClock) {
  using std::chrono::milliseconds;
  using Clock = PresentationGate::Clock;
  struct Case {
    const char* name;
    std::vector<milliseconds> arrivals;  // one picture each, from the start
    std::uint32_t admitted;
  };
  std::vector<milliseconds> steady, jittery, burst;
  for (int i = 0; i < 90; ++i) {
    steady.push_back(milliseconds(i * 1000 / 30));
    // Up to 15 ms early or late, in a pattern that never reorders.
    jittery.push_back(milliseconds(i * 1000 / 30 + (i % 3 == 0 ? -15 : i % 3 == 1 ? 15 : 0) + 15));
  }
  for (int i = 0; i < 30; ++i) burst.push_back(milliseconds(1000 + i));  // a second's pictures in 30 ms
  const Case cases[] = {{"steady", steady, 90}, {"jittery", jittery, 90}, {"burst", burst, 2}};
  for (const Case& c : cases) {
    PresentationGate gate;
    gate.configure(30);
    const Clock::time_point t0{};
    std::vector<milliseconds> shown;
    for (const milliseconds arrival : c.arrivals) {
      if (gate.admit(1, t0 + arrival) == 1) shown.push_back(arrival);
    }
    EXPECT_EQ(shown.size(), c.admitted) << c.name;
    for (std::size_t first = 0; first < shown.size(); ++first) {
      const auto in_a_second = std::count_if(shown.begin() + static_cast<std::ptrdiff_t>(first), shown.end(),
                                             [&](milliseconds at) { return at - shown[first] < milliseconds(1000); });
      EXPECT_LE(in_a_second, 30 + 2) << c.name << " from " << shown[first].count() << " ms";
    }
  }
  // Of several pictures wanted at once, only what the credit allows.
  PresentationGate gate;
  gate.configure(30);
  EXPECT_EQ(gate.admit(5, Clock::time_point{}), 2u);
  EXPECT_EQ(gate.admit(5, Clock::time_point{} + milliseconds(34)), 1u);
}

}  // namespace
}  // namespace quillonex::desktop
