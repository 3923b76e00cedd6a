// quillonex_cli as a black box against the phone simulator over loopback:
// JSON lines, exit codes, and a clean stop on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "tests/support/object_names.h"

namespace quillonex {
namespace {

using testing::ChildProcess;
using Json = nlohmann::json;

const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";

// Section and event names of this test process only, removed when it ends
// (POSIX shared memory outlives the processes that used it).
struct TestFrameNames {
  std::string section = test_support::unique_object_name("QxCliTestSect");
  std::string event = test_support::unique_object_name("QxCliTestEvt");
  ~TestFrameNames() {
    platform::SharedMemory::remove(section);
    platform::NamedEvent::remove(event);
  }
};
const TestFrameNames kFrameNames;

std::vector<std::string> cli_arguments(std::vector<std::string> command) {
  std::vector<std::string> argv = {kCli, "--json", "--no-audio", "--section", kFrameNames.section, "--event",
                                   kFrameNames.event};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

std::unique_ptr<ChildProcess> start_sim(std::uint16_t& port, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {kPhoneSim, "--port", "0", "--bind", "127.0.0.1", "--name", "Sim Phone",
                                   "--size", "320x240"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto sim = std::make_unique<ChildProcess>(argv);
  port = testing::announced_port(*sim).value_or(0);
  return sim;
}

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Reads JSON lines until `done` accepts one (true) or the output ends (false).
bool read_until(ChildProcess& cli, const std::function<bool(const Json&)>& done, std::vector<Json>* seen = nullptr) {
  while (auto line = cli.read_line(std::chrono::seconds(20))) {
    Json json = Json::parse(*line, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << *line;
    if (seen) seen->push_back(json);
    if (done(json)) return true;
  }
  return false;
}

bool streaming_stats(const Json& line) {
  return line.value("type", "") == "stats" && line.value("frame_sequence", 0) > 0 &&
         line.value("received_fps", 0.0) > 0;
}

TEST(Cli, PrintsStatusAndStatisticsThenExitsCleanlyAfterItsTime) {
  std::uint16_t port = 0;
  auto sim = start_sim(port);
  ASSERT_NE(port, 0);
  ChildProcess cli(cli_arguments({"--seconds", "6", "wifi", "127.0.0.1:" + std::to_string(port)}));
  std::vector<Json> lines;
  ASSERT_TRUE(read_until(cli, streaming_stats, &lines));
  // On a busy machine an "idle" or "connecting" line may come before the
  // connection line; the first connected line is the one to check.
  const auto connected_line = std::find_if(lines.begin(), lines.end(), [](const Json& line) {
    return line.value("type", "") == "status" && line.value("status", "") == "connected";
  });
  ASSERT_NE(connected_line, lines.end());
  const Json& status = *connected_line;
  // The connection line, then the phone's capabilities (they may come first).
  const std::string detail = status.value("detail", "");
  EXPECT_TRUE(detail == "Connected to Sim Phone (WI-FI LAN)" || detail.rfind("HW Scan: ", 0) == 0) << detail;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const Json& line) {
    return line.value("detail", "").rfind("HW Scan: ", 0) == 0;
  }));
  EXPECT_EQ(status.value("peer", ""), "Sim Phone");
  EXPECT_EQ(status.value("encrypted", false), true);
  const Json& stats = lines.back();
  for (const char* field : {"decoder", "presented_fps", "kbps", "decode_ms", "decode_errors", "rtt_ms",
                            "dropped_late", "picture_age_ms", "freeze_ms", "sent_kbps", "virtual_camera_active"}) {
    EXPECT_TRUE(stats.contains(field)) << field;
  }
  // The simulator stamps its pictures and answers every Ping.
  EXPECT_TRUE(stats["picture_age_ms"].is_number()) << stats.dump();
  EXPECT_TRUE(stats["rtt_ms"].is_number()) << stats.dump();
  EXPECT_EQ(stats["virtual_camera_active"], true);
  // The simulator's stream decodes cleanly, and the decoder took some time.
  EXPECT_EQ(stats.value("decode_errors", -1), 0);
  EXPECT_GT(stats.value("decode_ms", 0.0), 0.0);
  // The run ends by itself: the output closes, then the exit code is 0.
  while (cli.read_line(std::chrono::seconds(20))) {
  }
  EXPECT_EQ(cli.stop(SIGTERM, std::chrono::seconds(10)), 0);
}

TEST(Cli, StopsCleanlyOnSignals) {
  for (int signal : {SIGINT, SIGTERM}) {
    std::uint16_t port = 0;
    auto sim = start_sim(port, {"--no-e2ee"});
    ASSERT_NE(port, 0);
    ChildProcess cli(cli_arguments({"--no-vcam", "wifi", "127.0.0.1:" + std::to_string(port), "--no-e2ee"}));
    std::vector<Json> lines;
    ASSERT_TRUE(read_until(cli, [](const Json& line) {
      return line.value("type", "") == "stats" && line.value("received_fps", 0.0) > 0;
    }, &lines)) << signal;
    EXPECT_EQ(lines.back()["virtual_camera_active"], false);
    EXPECT_EQ(lines.back()["encrypted"], false);
    EXPECT_EQ(cli.stop(signal, std::chrono::seconds(10)), 0) << signal;
  }
}

TEST(Cli, ServerModeAcceptsThePhone) {
  const std::uint16_t port = free_port();
  ChildProcess cli(cli_arguments({"server", "--port", std::to_string(port)}));
  ASSERT_TRUE(read_until(cli, [](const Json& line) { return line.value("status", "") == "connecting"; }));
  ChildProcess sim({kPhoneSim, "--connect", "127.0.0.1:" + std::to_string(port), "--name", "Sim Phone", "--size",
                    "320x240"});
  std::vector<Json> lines;
  ASSERT_TRUE(read_until(cli, streaming_stats, &lines));
  EXPECT_EQ(lines.back()["path"], "WIFI SERVER");
  EXPECT_EQ(cli.stop(SIGINT, std::chrono::seconds(10)), 0);
}

TEST(Cli, AFailedSessionExitsNonZero) {
  const std::uint16_t closed = free_port();
  ChildProcess cli(cli_arguments({"wifi", "127.0.0.1:" + std::to_string(closed)}));
  std::vector<Json> lines;
  ASSERT_TRUE(read_until(cli, [](const Json& line) { return line.value("status", "") == "failed"; }, &lines));
  const std::string detail = lines.back()["detail"];
  EXPECT_EQ(detail.rfind("Wi-Fi connection to 127.0.0.1:" + std::to_string(closed) + " failed: ", 0), 0u) << detail;
  while (cli.read_line(std::chrono::seconds(20))) {
  }
  EXPECT_EQ(cli.stop(SIGTERM, std::chrono::seconds(10)), 1);
}

TEST(Cli, UsageErrorsExitNonZero) {
  for (std::vector<std::string> argv : {std::vector<std::string>{kCli}, std::vector<std::string>{kCli, "wifi"},
                                        std::vector<std::string>{kCli, "server", "--port", "99999"}}) {
    ChildProcess cli(argv);
    while (cli.read_line(std::chrono::seconds(10))) {
    }
    const auto code = cli.stop(SIGTERM, std::chrono::seconds(10));
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0) << argv.size();
  }
}

}  // namespace
}  // namespace quillonex
