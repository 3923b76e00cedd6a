// A lossy, jittery link end to end over loopback: the phone simulator
// streams through rate_cap_proxy shaped as such a path (80 +- 15 ms, some of
// its chunks waiting for a retransmission, in order) to quillonex_cli, whose
// JSON stats are checked against what the proxy carried; and a phone that
// keeps its bitrate on a link slower than it. Conditions, not timings: every
// wait is only a generous bound for a busy machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "cli_stats.h"
#include "tests/support/object_names.h"

namespace quillonex {
namespace {

using testing::ChildProcess;
using testing::next_stats;
using Json = nlohmann::json;

const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kProxy = QUILLONEX_BIN_DIR "/tests/tools/rate_cap_proxy";
const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";

// Simulator, proxy (with `proxy_options`) and cli; the cli publishes into a
// section of this test's own when `published`.
struct Link {
  Link(std::vector<std::string> sim_options, std::vector<std::string> proxy_options, bool published)
      : sim(with({kPhoneSim, "--port", "0", "--bind", "127.0.0.1", "--size", "640x360", "--audio", "none", "--no-e2ee"},
                 sim_options)) {
    const auto sim_port = testing::announced_port(sim);
    EXPECT_TRUE(sim_port);
    proxy.emplace(with({kProxy, "--to", "127.0.0.1:" + std::to_string(sim_port.value_or(0))}, proxy_options));
    const auto proxy_port = testing::announced_port(*proxy);
    EXPECT_TRUE(proxy_port);
    std::vector<std::string> cli_command{kCli, "--json", "--no-audio", "--seconds", "120"};
    if (published) {
      cli_command.insert(cli_command.end(), {"--section", test_support::unique_object_name("QxLossySect"), "--event",
                                             test_support::unique_object_name("QxLossyEvt")});
    } else {
      cli_command.push_back("--no-vcam");
    }
    cli_command.insert(cli_command.end(), {"wifi", "127.0.0.1:" + std::to_string(proxy_port.value_or(0)), "--no-e2ee"});
    cli.emplace(cli_command);
  }
  static std::vector<std::string> with(std::vector<std::string> command, const std::vector<std::string>& more) {
    command.insert(command.end(), more.begin(), more.end());
    return command;
  }
  ChildProcess sim;
  std::optional<ChildProcess> proxy;
  std::optional<ChildProcess> cli;
};

// The bytes per second the proxy carried back ("carried T BYTES" lines), in kbit/s.
std::vector<double> carried_kbps(ChildProcess& proxy) {
  std::vector<double> rates;
  while (auto line = proxy.read_line(std::chrono::milliseconds(200))) {
    std::istringstream words(*line);
    std::string word;
    long long at = 0;
    double bytes = 0;
    if (words >> word >> at >> bytes && word == "carried") rates.push_back(bytes * 8 / 1000);
  }
  return rates;
}

TEST(LossyLink, PicturesKeepComingSmoothlyAndTheFiguresTellTheTruth) {
  Link link({"--bitrate", "4000"},
            {"--delay-ms", "80", "--jitter-ms", "15", "--loss", "4", "--retransmit-ms", "250", "--report"}, false);
  std::vector<Json> lines;
  int smooth_lines = 0;
  for (int line = 0; line < 60 && smooth_lines < 5; ++line) {
    auto stats = next_stats(*link.cli);
    ASSERT_TRUE(stats) << "the session ended or went quiet";
    lines.push_back(*stats);
    // Smooth: the stream's rate presented, no freeze of a second.
    const bool smooth = stats->value("presented_fps", 0.0) >= 24 && stats->value("freeze_ms", 1e9) < 1000;
    smooth_lines = line >= 10 && smooth ? smooth_lines + 1 : 0;
  }
  EXPECT_EQ(smooth_lines, 5) << "not smooth: " << lines.back().dump();
  const std::vector<double> carried = carried_kbps(*link.proxy);
  ASSERT_GT(carried.size(), 5u);
  const double most_carried = *std::max_element(carried.begin(), carried.end());
  for (const Json& stats : lines) {
    // Never more pictures than the stream has (30 fps, and the gate's credit of two over a window of about a second).
    EXPECT_LE(stats.value("presented_fps", 0.0), 32.5) << stats.dump();
    // Never more than the link carried in any second (the windows are not the proxy's seconds: a tenth more).
    EXPECT_LE(stats.value("kbps", 0.0), most_carried * 1.1) << stats.dump();
    // The picture shown is never older than the latency bound's ceiling and the path's own delay.
    if (stats["picture_age_ms"].is_number()) {
      EXPECT_LE(stats["picture_age_ms"].get<double>(), 600 + 100) << stats.dump();
    }
  }
}

TEST(LossyLink, APhoneThatKeepsItsBitrateOnASlowerLinkStillShowsPicturesAndTheStatusSaysWhy) {
  Link link({"--bitrate", "2500", "--fixed-bitrate"}, {"--kbps", "1000"}, true);
  std::optional<Json> said;
  std::optional<std::uint64_t> sequence_then;
  int lines_after = 0;
  for (int line = 0; line < 90 && lines_after < 10; ++line) {
    auto stats = next_stats(*link.cli);
    ASSERT_TRUE(stats) << "the session ended or went quiet";
    const std::string detail = stats->value("detail", "");
    if (!said && detail.rfind("The network is slower than the phone's stream (", 0) == 0) {
      said = stats;
      sequence_then = stats->value("frame_sequence", std::uint64_t{0});
    } else if (said) {
      ++lines_after;
      if (lines_after == 10) {
        EXPECT_GE(stats->value("frame_sequence", std::uint64_t{0}), *sequence_then + 4)
            << "no pictures shown: " << stats->dump();
      }
    }
  }
  ASSERT_TRUE(said) << "the status never said why";
  const std::string detail = said->value("detail", "");
  EXPECT_NE(detail.find(" kbps arriving, "), std::string::npos) << detail;
  EXPECT_NE(detail.find(" sent)"), std::string::npos) << detail;
  EXPECT_EQ(lines_after, 10);
}

}  // namespace
}  // namespace quillonex
