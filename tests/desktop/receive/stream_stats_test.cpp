#include "desktop/receive/stream_stats.h"

#include <gtest/gtest.h>

namespace quillonex::desktop {
namespace {

using Clock = StreamStatsCounter::Clock;
using std::chrono::milliseconds;

TEST(StreamStats, RatesOverTheWindow) {
  const Clock::time_point start{};
  StreamStatsCounter counter(start);
  for (int i = 0; i < 45; ++i) counter.count_received(25'000, false);
  counter.count_received(125'000, true);  // configuration: bytes only
  for (int i = 0; i < 30; ++i) counter.count_presented();
  const auto figures = counter.compute(start + milliseconds(1'500));
  ASSERT_TRUE(figures);
  EXPECT_FLOAT_EQ(figures->received_fps, 30.0f);
  EXPECT_FLOAT_EQ(figures->presented_fps, 20.0f);
  EXPECT_EQ(figures->bitrate_kbps, 6'666u);  // 1,250,000 bytes over 1.5 s
}

TEST(StreamStats, ShortWindowsCarryTheirCountsOver) {
  const Clock::time_point start{};
  StreamStatsCounter counter(start);
  counter.count_received(1'000, false);
  EXPECT_FALSE(counter.compute(start + milliseconds(400)));
  counter.count_received(1'000, false);
  const auto figures = counter.compute(start + milliseconds(500));
  ASSERT_TRUE(figures);
  EXPECT_FLOAT_EQ(figures->received_fps, 4.0f);  // both batches over 0.5 s
  EXPECT_EQ(figures->bitrate_kbps, 32u);
  // The window restarted with empty counters.
  const auto next = counter.compute(start + milliseconds(1'500));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, StreamStatistics{});
}

TEST(StreamStats, DecodeTimeIsTheWindowsMeanAndErrorsARunningTotal) {
  const Clock::time_point start{};
  StreamStatsCounter counter(start);
  counter.count_decode(milliseconds(2));
  counter.count_decode(milliseconds(6));
  counter.count_decode_error();
  const auto first = counter.compute(start + milliseconds(500));
  ASSERT_TRUE(first);
  EXPECT_FLOAT_EQ(first->decode_ms, 4.0f);
  EXPECT_EQ(first->decode_errors, 1u);
  // A window without decoding shows no time; the errors stay counted.
  counter.count_decode_error();
  const auto second = counter.compute(start + milliseconds(1'000));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->decode_ms, 0.0f);
  EXPECT_EQ(second->decode_errors, 2u);
  counter.count_decode(std::chrono::microseconds(1'500));
  const auto third = counter.compute(start + milliseconds(1'500));
  ASSERT_TRUE(third);
  EXPECT_FLOAT_EQ(third->decode_ms, 1.5f);
  EXPECT_EQ(third->decode_errors, 2u);
}

// The capture times of the frames tell what the phone sent, and a burst
// after a stall (frames captured over longer than the window) is not read as
// a link faster than it is; the longest freeze of the window is the longest
// time between two presented pictures, the one still going on included.
TEST(StreamStats, SentRateBurstsAndFreezes) {
  const Clock::time_point start{};
  StreamStatsCounter counter(start);
  constexpr std::uint64_t kCaptured = 1'700'000'000'000'000;
  // Window 1: 15 frames captured over 0.5 s arrive in 0.5 s (a steady link).
  for (int i = 1; i <= 15; ++i) counter.count_received(12'500, false, kCaptured + i * 33'333);
  counter.count_presented(start + milliseconds(100));
  counter.count_presented(start + milliseconds(400));
  const auto steady = counter.compute(start + milliseconds(500));
  ASSERT_TRUE(steady);
  EXPECT_FALSE(steady->sent_kbps) << "nothing before the first window to measure from";
  EXPECT_FLOAT_EQ(steady->freeze_ms, 300.0f);
  // Window 2: a queue grows in the network: 0.5 s brings 0.25 s of capture.
  for (int i = 16; i <= 23; ++i) counter.count_received(12'500, false, kCaptured + i * 33'333);
  const auto queued = counter.compute(start + milliseconds(1'000));
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->bitrate_kbps, 1'600u);  // 100,000 bytes in 0.5 s
  ASSERT_TRUE(queued->sent_kbps);
  EXPECT_NEAR(*queued->sent_kbps, 3'000u, 10u);  // the same bytes over 0.267 s of capture
  EXPECT_FLOAT_EQ(queued->freeze_ms, 600.0f) << "the freeze still going on";
  // Window 3: after a stall, 1.0 s of capture arrives within 0.5 s: the
  // rates are over the second it covers, not the half second it took.
  for (int i = 24; i <= 53; ++i) counter.count_received(12'500, false, kCaptured + i * 33'333);
  counter.count_presented(start + milliseconds(1'400));
  const auto burst = counter.compute(start + milliseconds(1'500));
  ASSERT_TRUE(burst);
  EXPECT_NEAR(burst->bitrate_kbps, 3'000u, 10u);
  EXPECT_NEAR(burst->received_fps, 30.0f, 0.1f);
  EXPECT_FLOAT_EQ(burst->freeze_ms, 1'000.0f) << "from 400 ms to 1,400 ms";
}

TEST(StreamStats, BitrateConversionLimits) {
  struct Case {
    std::uint64_t bytes;
    float seconds;
    std::uint32_t kbps;
  };
  const Case cases[] = {{0, 1.0f, 0},
                        {125, 1.0f, 1},
                        {1'250'000, 1.5f, 6'666},
                        {std::uint64_t{1} << 50, 0.5f, 4'294'967'295u},  // far beyond u32
                        {1'000, 0.0f, 4'294'967'295u}};                  // infinite rate saturates
  for (const Case& c : cases) EXPECT_EQ(bitrate_kbps(c.bytes, c.seconds), c.kbps) << c.bytes << " / " << c.seconds;
}

}  // namespace
}  // namespace quillonex::desktop
