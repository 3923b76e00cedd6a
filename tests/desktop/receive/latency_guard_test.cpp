// The latency guard's reference delay over long scripted streams, one
// picture per batch: a queue that stands in the network is never taken for
// the new punctuality, while the clocks' drift and a slower route are.
#include "desktop/receive/latency_guard.h"

#include <gtest/gtest.h>

#include <functional>

#include "protocol/media_payload.h"

namespace quillonex::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = LatencyGuard::Clock;
using std::chrono::microseconds;

constexpr microseconds kInterval{33'333};
constexpr std::uint64_t kPhoneClock = 1'700'000'000'000'000;  // unrelated to ours

struct Shown {
  Clock::duration first_dropped = Clock::duration::max();
  Clock::duration last_dropped = Clock::duration::min();
  std::uint32_t dropped = 0;
};

// 30 fps for `length`, a key frame every second; each picture captured at t
// arrives `delay(t)` later. Notes which pictures the guard does not let
// through as live.
Shown run(Clock::duration length, const std::function<Clock::duration(Clock::duration)>& delay) {
  LatencyGuard guard;
  const Clock::time_point t0 = Clock::now();
  Shown shown;
  std::uint32_t index = 0;
  for (Clock::duration captured{}; captured < length; captured += kInterval, ++index) {
    StreamFrame frame;
    frame.packet_type = PacketType::VideoFrame;
    frame.flags = video_frame_flags(VideoCodec::H264, index % 30 == 0, false);
    frame.timestamp_us = kPhoneClock + static_cast<std::uint64_t>(
                                           std::chrono::duration_cast<microseconds>(captured).count());
    const StreamFrame frames[] = {frame};
    const LatencyGuard::Decision decision = guard.review(frames, 0, t0 + captured + delay(captured));
    // Shown as live: decoded and shown, not as a slide of a stream that stays late.
    if (decision.start == 0 && decision.show_from == 0 && !decision.slide) continue;
    shown.first_dropped = std::min(shown.first_dropped, captured);
    shown.last_dropped = std::max(shown.last_dropped, captured);
    ++shown.dropped;
  }
  return shown;
}

TEST(LatencyGuard, AQueueThatStandsIsNeverTakenForPunctuality) {
  // The link slows 5 s in; from then on every picture waits 800 ms in the
  // network, and the queue neither grows nor drains for the next 20 s.
  const Shown shown = run(25s, [](Clock::duration t) { return t < 5s ? 5ms : 805ms; });
  EXPECT_GE(shown.first_dropped, 5s);
  EXPECT_LT(shown.first_dropped, 5s + kInterval * 2);
  EXPECT_GE(shown.last_dropped, 25s - kInterval * 2) << "a picture 800 ms old was shown as live";
}

TEST(LatencyGuard, AJitteryPathWithRetransmissionsIsNotReadAsLate) {
  // 80 +- 15 ms each way, and every 700 ms from 2 s on a retransmission
  // holds the stream up for 300 ms: what was captured meanwhile arrives at
  // once when it ends. A bound of 250 ms would drop a picture at every
  // stall; the bound that fits the path drops only while it learns it.
  std::uint32_t seed = 12345;
  const Shown shown = run(30s, [&](Clock::duration t) -> Clock::duration {
    seed = seed * 1664525u + 1013904223u;
    const Clock::duration jitter = std::chrono::milliseconds(static_cast<int>(seed >> 24) % 31 - 15);
    const Clock::duration stall_start = t - t % 700ms;
    if (t >= 2s && t - stall_start < 300ms) return stall_start + 300ms + 80ms - t;
    return 80ms + jitter;
  });
  EXPECT_LT(shown.last_dropped, 4s) << shown.dropped << " pictures dropped";
}

TEST(LatencyGuard, FollowsTheClocksDriftAndASlowerRoute) {
  // Two clocks apart by a millisecond per second (far more than real ones):
  // no picture is ever too old.
  const Shown drift = run(60s, [](Clock::duration t) {
    return 5ms + std::chrono::duration_cast<Clock::duration>(t / 1000);
  });
  EXPECT_EQ(drift.dropped, 0u);
  // A route 300 ms slower from 5 s on: its first pictures are dropped, and
  // within seconds the reference has risen enough to show them again.
  const Shown route = run(30s, [](Clock::duration t) { return t < 5s ? 5ms : 305ms; });
  EXPECT_GT(route.dropped, 0u);
  EXPECT_GE(route.first_dropped, 5s);
  EXPECT_LT(route.last_dropped, 15s);
}

}  // namespace
}  // namespace quillonex::desktop
