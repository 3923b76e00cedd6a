// The session against the phone simulator as a real process over loopback:
// both ways of connecting, with and without encryption, H.264 pictures in the
// shared frame section that match the simulator's own picture, and a wrong
// passphrase.
#include "desktop/session/session.h"

#include <gtest/gtest.h>

#include <cmath>

#include "desktop/publish/shared_frame_reader.h"
#include "session_fake_phone.h"
#include "tests/tools/child_process.h"
#include "tools/phone_sim/video_source.h"

namespace quillonex::desktop {
namespace {

using quillonex::testing::ChildProcess;
using testing::SessionHarness;
using testing::failure_of;

const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
constexpr std::uint32_t kWidth = 320, kHeight = 240;
// The PSNR (dB) above which a decoded picture counts as one of the simulator's.
constexpr double kMatchingPsnr = 30.0;

std::vector<std::string> sim_arguments(std::vector<std::string> extra) {
  std::vector<std::string> argv = {kPhoneSim, "--name", "Sim Phone", "--size", "320x240", "--codec", "h264",
                                   "--telemetry-interval", "0.2"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

std::uint16_t free_port() {
  testing::FakePhone listener;
  return listener.port();
}

// The PSNR (dB) of `picture` against the simulator's pictures 0..999: the
// first one above `enough`, or the best of them all when none is. The
// search stops at the first match because the stream is only seconds old,
// so its picture is among the first indices, and drawing all thousand
// pictures dominates the test's time under the sanitizers.
double psnr_against_simulator(const std::vector<std::uint8_t>& picture, double enough) {
  std::vector<std::uint8_t> expected(std::size_t{kWidth} * kHeight * 4);
  double best = 0;
  for (std::uint64_t index = 0; index < 1000 && best <= enough; ++index) {
    phone_sim::draw_test_picture(kWidth, kHeight, index, expected.data());
    double squared = 0;
    std::size_t samples = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i % 4 == 3) continue;
      const double difference = static_cast<double>(picture[i]) - static_cast<double>(expected[i]);
      squared += difference * difference;
      ++samples;
    }
    const double mse = squared / static_cast<double>(samples);
    best = std::max(best, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
  }
  return best;
}

struct PathCase {
  const char* name;
  bool server_mode;
  bool encryption;
};

class SessionWithSimulator : public ::testing::TestWithParam<PathCase> {};

TEST_P(SessionWithSimulator, StreamsPicturesIntoTheSection) {
  const PathCase& path = GetParam();
  SessionHarness harness("Sim");
  std::unique_ptr<ChildProcess> sim;
  ConnectRequest request;
  request.options.stream_audio = false;
  if (path.server_mode) {
    const std::uint16_t port = free_port();
    request.kind = WifiServerConnect{"", port, path.encryption};
    harness.controller().start_session(request);
    ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusConnecting>(s.status); }));
    std::vector<std::string> extra = {"--connect", "127.0.0.1:" + std::to_string(port)};
    if (!path.encryption) extra.push_back("--no-e2ee");
    sim = std::make_unique<ChildProcess>(sim_arguments(extra));
  } else {
    std::vector<std::string> extra = {"--port", "0", "--bind", "127.0.0.1"};
    if (!path.encryption) extra.push_back("--no-e2ee");
    sim = std::make_unique<ChildProcess>(sim_arguments(extra));
    const auto port = quillonex::testing::announced_port(*sim);
    ASSERT_TRUE(port);
    request.kind = WifiConnect{"127.0.0.1:" + std::to_string(*port), "", true};
    harness.controller().start_session(request);
  }
  ASSERT_TRUE(sim->started());
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusConnected>(s.status); }))
      << harness.snapshot().status_detail;
  const SessionState opened = harness.snapshot();
  const auto* connected = std::get_if<StatusConnected>(&opened.status);
  ASSERT_NE(connected, nullptr);
  EXPECT_EQ(connected->peer_name, "Sim Phone");
  EXPECT_EQ(connected->path_label, path.server_mode ? "WIFI SERVER" : "WI-FI LAN");
  EXPECT_EQ(connected->encrypted, path.encryption);

  // Pictures, telemetry, a round trip and the statistics all arrive.
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) {
    return s.frame_sequence >= 10 && s.round_trip_ms > 0 && s.telemetry.actual_fps > 0 && s.statistics.received_fps > 0;
  })) << harness.snapshot().frame_sequence;
  const SessionState state = harness.snapshot();
  EXPECT_TRUE(state.virtual_camera_active);
  EXPECT_NE(state.decoder_label.find("H.264"), std::string::npos) << state.decoder_label;

  auto section = SharedFrameReader::open_read_only(harness.names().section);
  ASSERT_TRUE(section) << section.error();
  std::vector<std::uint8_t> pixels;
  const SharedFrameRead read = section->read_latest(pixels);
  ASSERT_EQ(read.state, shared_frame::PictureState::kPicture);
  EXPECT_EQ(read.width, kWidth);
  EXPECT_EQ(read.height, kHeight);
  EXPECT_GT(psnr_against_simulator(pixels, kMatchingPsnr), kMatchingPsnr);

  // Stopping ends the task and leaves the section without a picture.
  harness.controller().stop_session();
  EXPECT_TRUE(harness.wait_finished());
  EXPECT_EQ(section->read_latest(pixels).state, shared_frame::PictureState::kNone);
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionWithSimulator,
                         ::testing::Values(PathCase{"WifiPlain", false, false}, PathCase{"WifiEncrypted", false, true},
                                           PathCase{"ServerPlain", true, false}, PathCase{"ServerEncrypted", true, true}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST(SessionWithSimulatorFaults, AWrongPassphraseLosesTheConnection) {
  SessionHarness harness("Pass");
  ChildProcess sim(sim_arguments({"--port", "0", "--bind", "127.0.0.1", "--passphrase", "phone secret"}));
  const auto port = quillonex::testing::announced_port(sim);
  ASSERT_TRUE(port);
  ConnectRequest request;
  request.kind = WifiConnect{"127.0.0.1:" + std::to_string(*port), "desktop secret", true};
  harness.controller().start_session(request);
  ASSERT_TRUE(harness.wait_finished());
  const std::string failure = failure_of(harness.snapshot());
  EXPECT_EQ(failure.rfind("Connection lost: encryption/decryption error: ", 0), 0u) << failure;
  EXPECT_EQ(harness.snapshot().frame_sequence, 0u);
}

}  // namespace
}  // namespace quillonex::desktop
