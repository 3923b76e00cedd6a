// quillonex_cli test-camera as a black box: JSON lines saying "TEST CAMERA",
// 960 x 540 pictures at 30 fps in a section of the test's own, and the
// music in the file of SDL's disk audio driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "shared/shared_frame.h"

namespace quillonex {
namespace {

using testing::ChildProcess;
using Json = nlohmann::json;

const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";

struct TestFiles {
  std::string section = "QxCliCamSect_" + std::to_string(::getpid());
  std::string event = "QxCliCamEvt_" + std::to_string(::getpid());
  std::string audio = "/tmp/quillonex_cli_camera_" + std::to_string(::getpid()) + ".raw";
  ~TestFiles() {
    platform::SharedMemory::remove(section);
    platform::NamedEvent::remove(event);
    std::remove(audio.c_str());
  }
};

struct SlotRead {
  std::uint64_t sequence = 0;
  std::uint32_t width = 0, height = 0, fps = 0;
};

std::optional<SlotRead> read_slot(const std::string& section) {
  auto memory = platform::SharedMemory::open_read_only(section, shared_frame::kSectionSize);
  if (!memory) return std::nullopt;
  const auto header = shared_frame::load_header(*shared_frame::header_of(memory->data()));
  if (!header.valid() || header.has_frame == 0 || header.active_slot >= shared_frame::kSlotCount) return std::nullopt;
  const auto* slot = shared_frame::slot_of(memory->data(), header.active_slot);
  return SlotRead{header.sequence, slot->width.load(), slot->height.load(), slot->fps.load()};
}

TEST(CliTestCamera, PublishesPicturesAndPlaysItsMusicWithoutAPhone) {
  const TestFiles files;
  // The child inherits these: playback goes into a file instead of a sound card.
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", files.audio.c_str(), 1);
  ChildProcess cli({kCli, "--json", "--seconds", "5", "--section", files.section, "--event", files.event,
                    "test-camera", "--fps", "30"});
  ASSERT_TRUE(cli.started());

  std::vector<Json> lines;
  while (auto line = cli.read_line(std::chrono::seconds(20))) {
    lines.push_back(Json::parse(*line, nullptr, false));
    ASSERT_FALSE(lines.back().is_discarded()) << *line;
    if (lines.back().value("type", "") == "stats" && lines.back().value("frame_sequence", 0) > 30) break;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["status"], "connected");
  EXPECT_EQ(lines.front()["path"], "TEST CAMERA");
  EXPECT_EQ(lines.front()["peer"], "Harbinova Test Camera");
  EXPECT_EQ(lines.front()["encrypted"], true);
  const Json& stats = lines.back();
  ASSERT_EQ(stats.value("type", ""), "stats");
  EXPECT_EQ(stats["virtual_camera_active"], true);
  EXPECT_GT(stats.value("received_fps", 0.0), 0.0);

  // While it runs: a picture of the scene's size at the requested rate, renewed.
  const auto first = read_slot(files.section);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->width, 960u);
  EXPECT_EQ(first->height, 540u);
  EXPECT_EQ(first->fps, 30u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::optional<SlotRead> later;
  while (std::chrono::steady_clock::now() < deadline) {
    later = read_slot(files.section);
    if (later && later->sequence > first->sequence) break;
  }
  ASSERT_TRUE(later.has_value());
  EXPECT_GT(later->sequence, first->sequence);

  // The run ends by itself with exit 0.
  while (cli.read_line(std::chrono::seconds(20))) {
  }
  EXPECT_EQ(cli.stop(SIGTERM, std::chrono::seconds(10)), 0);

  // The file holds 32-bit float stereo: music, never clipped (the generator
  // stays below 0.78 of full scale).
  std::ifstream file(files.audio, std::ios::binary);
  std::vector<float> samples;
  float sample = 0;
  while (file.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
  ASSERT_GT(samples.size(), 2u * 48'000 * 3);
  double sum = 0;
  float loudest = 0;
  for (std::size_t index = 2 * 48'000 * 2; index < samples.size(); ++index) {
    sum += double{samples[index]} * samples[index];
    loudest = std::max(loudest, std::fabs(samples[index]));
  }
  const double rms = std::sqrt(sum / static_cast<double>(samples.size() - 2 * 48'000 * 2));
  EXPECT_GT(rms, 0.01);
  EXPECT_LE(loudest, 0.78f);
}

}  // namespace
}  // namespace quillonex
