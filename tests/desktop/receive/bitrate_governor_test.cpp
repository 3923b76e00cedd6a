// The bitrate governor on scripted lateness: what counts as a slow network
// (every picture late over a window, not a spike, not the receiver's own
// backlog), the steps down and their pace, the floor, and the slow way back
// up to the ceiling the user or the session chose.
#include "desktop/receive/bitrate_governor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quillonex::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = BitrateGovernor::Clock;
using Lateness = std::function<std::chrono::milliseconds(Clock::duration)>;

struct Request {
  Clock::duration at;
  std::uint32_t kbps;
};

// Pictures at 30 fps for `length`, each arriving `lateness(t)` late (with
// `behind(t)` the receiver's own backlog); the governor decides after each.
// `received_kbps`, when given, is what arrives (the statistics' figure).
std::vector<Request> run(BitrateGovernor& governor, std::uint32_t ceiling, Clock::duration length,
                         const Lateness& lateness, const std::function<bool(Clock::duration)>& behind = {},
                         std::uint32_t received_kbps = 0) {
  const Clock::time_point t0 = Clock::now();
  governor.reset(ceiling, t0);
  std::vector<Request> requests;
  for (Clock::duration t = 33ms; t < length; t += 33ms) {
    if (received_kbps > 0) governor.note_rates(received_kbps, 0);
    governor.note(lateness(t), behind && behind(t), t0 + t);
    if (const auto kbps = governor.decide(t0 + t)) requests.push_back({t, *kbps});
  }
  return requests;
}

TEST(BitrateGovernor, OnlyAQueueInTheNetworkLowersTheBitrate) {
  struct Case {
    const char* name;
    Lateness lateness;
    std::function<bool(Clock::duration)> behind;
  };
  const Case calm_cases[] = {
      {"punctual", [](Clock::duration) { return 10ms; }, {}},
      // Wi-Fi jitter: a late picture every half second, punctual ones between.
      {"spikes", [](Clock::duration t) { return t % 500ms < 33ms ? 400ms : 20ms; }, {}},
      // Late because the receiver had a backlog: the latency guard's business.
      {"receiver behind", [](Clock::duration) { return 400ms; }, [](Clock::duration) { return true; }},
  };
  for (const Case& c : calm_cases) {
    BitrateGovernor governor;
    EXPECT_TRUE(run(governor, 6000, 20s, c.lateness, c.behind).empty()) << c.name;
    EXPECT_FALSE(governor.lowered()) << c.name;
  }
}

TEST(BitrateGovernor, StepsDownEveryTwoSecondsWhileLateAndStopsAtTheFloor) {
  BitrateGovernor governor;
  const auto requests = run(governor, 6000, 20s, [](Clock::duration) { return 600ms; });
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().kbps, 4200u);  // 70 % of the ceiling
  EXPECT_GE(requests.front().at, BitrateGovernor::kStepDownInterval);
  for (std::size_t index = 1; index < requests.size(); ++index) {
    EXPECT_GE(requests[index].at - requests[index - 1].at, BitrateGovernor::kStepDownInterval) << index;
    EXPECT_LT(requests[index].kbps, requests[index - 1].kbps) << index;
  }
  EXPECT_EQ(requests.back().kbps, BitrateGovernor::kFloorKbps);
  EXPECT_EQ(governor.current_kbps(), BitrateGovernor::kFloorKbps);

  // A phone that sends 4,000 kbps under a ceiling of 6,000, over a link that
  // carries 3,000 of it: the first step goes below what arrives, not to 70 %
  // of the ceiling (4,200, more than the phone sent).
  BitrateGovernor measured;
  const auto from_arrivals = run(measured, 6000, 3s, [](Clock::duration) { return 600ms; }, {}, 3000);
  ASSERT_EQ(from_arrivals.size(), 1u);
  EXPECT_EQ(from_arrivals.front().kbps, 2100u);

  // A user who chose less than the floor keeps it.
  BitrateGovernor modest;
  EXPECT_TRUE(run(modest, 300, 10s, [](Clock::duration) { return 600ms; }).empty());
}

TEST(BitrateGovernor, ClimbsBackSlowlyToTheCeilingOnceCalm) {
  BitrateGovernor governor;
  // Late for 3 s (one step down), then punctual for a minute.
  const auto requests = run(governor, 3000, 60s, [](Clock::duration t) { return t < 3s ? 600ms : 10ms; });
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].kbps, 2100u);
  for (std::size_t index = 1; index < requests.size(); ++index) {
    EXPECT_GT(requests[index].kbps, requests[index - 1].kbps) << index;
    EXPECT_GE(requests[index].at - requests[index - 1].at, BitrateGovernor::kCalmPeriod) << index;
  }
  EXPECT_EQ(requests.back().kbps, 3000u) << "never above the ceiling";
  EXPECT_FALSE(governor.lowered());
}

// A phone that sent 4,000 kbps under a ceiling of 6,000 is lowered by a slow
// spell, then probed back up: never above the 4,000 it sent (nor asked for
// more than that on the way down).
TEST(BitrateGovernor, NeverAsksForMoreThanThePhoneSent) {
  BitrateGovernor governor;
  const Clock::time_point t0 = Clock::now();
  governor.reset(6000, t0);
  std::vector<Request> requests;
  for (Clock::duration t = 33ms; t < 90s; t += 33ms) {
    const bool slow = t >= 5s && t < 8s;
    // What the statistics window says: the phone's rate, or less arriving while slow.
    governor.note_rates(slow ? 3000 : std::min<std::uint32_t>(governor.current_kbps(), 4000),
                        std::min<std::uint32_t>(governor.current_kbps(), 4000));
    governor.note(slow ? 600ms : 10ms, false, t0 + t);
    if (const auto kbps = governor.decide(t0 + t)) requests.push_back({t, *kbps});
  }
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front().kbps, 2100u);  // 70 % of what arrived
  for (const Request& request : requests) EXPECT_LE(request.kbps, 4000u) << request.at.count();
  EXPECT_EQ(requests.back().kbps, 4000u) << "back to what the phone sent";
  EXPECT_FALSE(governor.lowered());
}

}  // namespace
}  // namespace quillonex::desktop
