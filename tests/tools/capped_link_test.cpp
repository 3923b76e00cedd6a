// A link slower than the stream, end to end over loopback: the phone
// simulator streams about 4 Mbit/s through rate_cap_proxy, which caps the way
// to quillonex_cli at 3 Mbit/s a few seconds into the session. The receiver
// has to find the network too slow, have the phone lower its bitrate below
// what the link carries, and show young pictures again. Conditions, not
// timings: every wait is only a generous bound for a busy machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "cli_stats.h"

namespace quillonex {
namespace {

using testing::ChildProcess;
using testing::next_stats;
using Json = nlohmann::json;

const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kProxy = QUILLONEX_BIN_DIR "/tests/tools/rate_cap_proxy";
const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";
constexpr unsigned kLinkKbps = 3000;
constexpr double kLatencyBoundMs = 250;  // the receiver's bound for a picture's age

// The next stats line of the cli, or nothing when its output ended or none
// came for a long while.
// A figure of a stats line that may be unknown (null).
std::optional<double> figure(const Json& stats, const char* name) {
  const auto found = stats.find(name);
  if (found == stats.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Pictures are shown, young, and none was dropped for age since `before`;
// the round trip (its Pong queued behind the pictures) is short too, which
// no queue in the network allows.
bool young(const Json& stats, const Json& before) {
  const auto age = figure(stats, "picture_age_ms");
  const auto rtt = figure(stats, "rtt_ms");
  return stats.value("presented_fps", 0.0) > 0 && age && *age < kLatencyBoundMs && rtt && *rtt < kLatencyBoundMs &&
         stats.value("dropped_late", -1) == before.value("dropped_late", -2);
}

TEST(CappedLink, TheReceiverLowersThePhonesBitrateBelowTheLinkAndItsPicturesAreYoungAgain) {
  ChildProcess sim({kPhoneSim, "--port", "0", "--bind", "127.0.0.1", "--size", "640x360", "--bitrate", "4000",
                    "--audio", "none", "--no-e2ee"});
  const auto sim_port = testing::announced_port(sim);
  ASSERT_TRUE(sim_port);
  ChildProcess proxy({kProxy, "--to", "127.0.0.1:" + std::to_string(*sim_port), "--kbps", std::to_string(kLinkKbps),
                      "--cap-after", "3"});
  const auto proxy_port = testing::announced_port(proxy);
  ASSERT_TRUE(proxy_port);
  ChildProcess cli({kCli, "--json", "--no-audio", "--no-vcam", "--seconds", "150", "wifi",
                    "127.0.0.1:" + std::to_string(*proxy_port), "--no-e2ee"});

  // The session asks for less than the link carries (its first steps down
  // from its default may still be above it).
  std::optional<Json> stats;
  std::vector<double> steps;
  for (int line = 0; line < 60; ++line) {
    stats = next_stats(cli);
    ASSERT_TRUE(stats) << "the session ended or went quiet";
    const auto lowered = figure(*stats, "bitrate_lowered_kbps");
    if (lowered && (steps.empty() || steps.back() != *lowered)) steps.push_back(*lowered);
    if (lowered && *lowered <= kLinkKbps) break;
  }
  ASSERT_FALSE(steps.empty()) << "the bitrate was never lowered: " << stats->dump();
  ASSERT_LE(steps.back(), kLinkKbps) << "the bitrate stayed above the link's: " << stats->dump();
  EXPECT_TRUE(std::is_sorted(steps.rbegin(), steps.rend())) << "the bitrate went up while the link was too slow";

  // Once the phone streams below the link's rate the backlog drains and
  // pictures are young again, three stats lines in a row.
  Json before = *stats;
  int young_lines = 0;
  for (int line = 0; line < 60 && young_lines < 3; ++line) {
    stats = next_stats(cli);
    ASSERT_TRUE(stats) << "the session ended or went quiet";
    young_lines = young(*stats, before) ? young_lines + 1 : 0;
    before = *stats;
  }
  EXPECT_EQ(young_lines, 3) << "the pictures stayed late: " << stats->dump();
}

}  // namespace
}  // namespace quillonex
