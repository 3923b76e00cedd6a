#include "desktop/audio/audio_output.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "platform/log.h"

namespace quillonex::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;

// Every test of this program plays through SDL's disk driver into a file of
// its own, never through a real sound card.
const std::string& disk_audio_file() {
  static const std::string path = [] {
    std::string file = "/tmp/quillonex_audio_test_" + std::to_string(::getpid()) + ".raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    return file;
  }();
  return path;
}
// Before any SDL start-up in this program.
const bool disk_driver_chosen = !disk_audio_file().empty();

std::vector<std::uint8_t> pcm(std::initializer_list<std::int16_t> samples) {
  std::vector<std::uint8_t> bytes;
  for (std::int16_t sample : samples) {
    bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
  }
  return bytes;
}

// Runs the playback callback for `frames` frames of `channels` samples.
std::vector<float> play(AudioOutput& output, std::size_t frames, int channels = 2) {
  std::vector<float> out(frames * static_cast<std::size_t>(channels), -9.0f);
  output.fill(out, channels);
  return out;
}

class AudioOutputTest : public ::testing::Test {
 protected:
  AudioOutputTest() { EXPECT_TRUE(disk_driver_chosen); }
  ~AudioOutputTest() override { std::remove(disk_audio_file().c_str()); }
  AudioOutput output_;
};

TEST_F(AudioOutputTest, MonoSamplesAreQueuedTwiceAndStereoOnce) {
  output_.push(pcm({16384, -16384}), false);
  EXPECT_EQ(output_.queued_samples(), 4u);
  EXPECT_THAT(play(output_, 2), ElementsAre(FloatEq(0.5f), FloatEq(0.5f), FloatEq(-0.5f), FloatEq(-0.5f)));

  output_.push(pcm({8192, -8192}), true);
  EXPECT_EQ(output_.queued_samples(), 2u);
  EXPECT_THAT(play(output_, 1), ElementsAre(FloatEq(0.25f), FloatEq(-0.25f)));
}

TEST_F(AudioOutputTest, SampleScaleAndGainClamping) {
  output_.push(pcm({INT16_MIN, INT16_MAX, 24576, -24576}), true);
  const std::vector<float> unity = play(output_, 1);
  EXPECT_EQ(unity[0], -1.0f);
  EXPECT_FLOAT_EQ(unity[1], 32767.0f / 32768.0f);

  output_.set_gain(2.0f);  // 0.75 x 2 plays as 1.0, -0.75 x 2 as -1.0
  EXPECT_THAT(play(output_, 1), ElementsAre(1.0f, -1.0f));
}

TEST_F(AudioOutputTest, PayloadsTooShortOrWithAnOddByte) {
  output_.push({}, false);
  output_.push(pcm({}), false);
  const std::uint8_t one_byte[] = {0x7F};
  output_.push(one_byte, false);
  EXPECT_EQ(output_.queued_samples(), 0u);
  const std::uint8_t three_bytes[] = {0x00, 0x40, 0x7F};  // one sample and a stray byte
  output_.push(three_bytes, true);
  EXPECT_EQ(output_.queued_samples(), 1u);
  // A lone queued sample plays on both sides; then the queue is empty: silence.
  EXPECT_THAT(play(output_, 2), ElementsAre(FloatEq(0.5f), FloatEq(0.5f), 0.0f, 0.0f));
}

TEST_F(AudioOutputTest, QueueOverTheLimitIsTrimmedToTheNewestBeforeAppending) {
  std::vector<std::uint8_t> many;
  for (int i = 0; i < 9'601; ++i) {
    const auto value = static_cast<std::int16_t>(i);
    many.push_back(static_cast<std::uint8_t>(value & 0xFF));
    many.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  output_.push(std::span(many).first(9'600 * 2), true);
  output_.push(pcm({-1}), true);  // exactly 9,600 queued: no trim yet
  EXPECT_EQ(output_.queued_samples(), 9'601u);

  output_.push(pcm({-2, -3}), true);
  ASSERT_EQ(output_.queued_samples(), 2'400u + 2u);
  // The newest 2,400 of the 9,601 were samples 7,201 .. 9,599 and the -1.
  const std::vector<float> first = play(output_, 1);
  EXPECT_FLOAT_EQ(first[0], 7'201.0f / 32'768.0f);
  const std::vector<float> rest = play(output_, 1'200);
  EXPECT_FLOAT_EQ(rest[rest.size() - 4], 9'599.0f / 32'768.0f);
  EXPECT_FLOAT_EQ(rest[rest.size() - 3], -1.0f / 32'768.0f);
  EXPECT_FLOAT_EQ(rest[rest.size() - 2], -2.0f / 32'768.0f);
  EXPECT_FLOAT_EQ(rest[rest.size() - 1], -3.0f / 32'768.0f);
}

TEST_F(AudioOutputTest, ChannelLayouts) {
  output_.push(pcm({8192, 16384, 4096, -4096}), true);
  // Six channels: L, R and four silent channels.
  EXPECT_THAT(play(output_, 1, 6), ElementsAre(FloatEq(0.25f), FloatEq(0.5f), 0.0f, 0.0f, 0.0f, 0.0f));
  // One channel: L only, while both L and R are consumed.
  EXPECT_THAT(play(output_, 1, 1), ElementsAre(FloatEq(0.125f)));
  EXPECT_EQ(output_.queued_samples(), 0u);
}

TEST_F(AudioOutputTest, MutedPlaybackStillDrainsTheQueue) {
  output_.push(pcm({16384, 16384, 16384, 16384}), true);
  output_.set_muted(true);
  EXPECT_THAT(play(output_, 1), ElementsAre(0.0f, 0.0f));
  EXPECT_EQ(output_.queued_samples(), 2u);
  output_.set_muted(false);
  EXPECT_THAT(play(output_, 2), ElementsAre(FloatEq(0.5f), FloatEq(0.5f), 0.0f, 0.0f));
}

TEST_F(AudioOutputTest, LevelIsSmoothedTowardsTheInputRms) {
  output_.push(pcm({16384, 16384, 16384}), false);
  EXPECT_FLOAT_EQ(output_.level(), 0.175f);
  output_.push(pcm({16384, -16384}), false);
  EXPECT_FLOAT_EQ(output_.level(), 0.28875f);
  output_.stop();
  EXPECT_EQ(output_.level(), 0.0f);
  EXPECT_EQ(output_.queued_samples(), 0u);
}

TEST_F(AudioOutputTest, DeviceListStartsWithTheDefaultAndHasNoRepeats) {
  const std::vector<std::string> devices = output_.list_devices();
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.front(), "Default Output");
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (std::size_t j = i + 1; j < devices.size(); ++j) EXPECT_NE(devices[i], devices[j]);
  }
  EXPECT_EQ(output_.devices(), devices);
}

TEST_F(AudioOutputTest, MissingDeviceFailsAndLeavesNoStreamOpen) {
  ASSERT_TRUE(output_.start("Default Output"));
  ASSERT_TRUE(output_.stream_open());
  auto missing = output_.start("Gone Speakers");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Audio device 'Gone Speakers' not found");
  EXPECT_FALSE(output_.stream_open());
}

TEST_F(AudioOutputTest, NamedDeviceOpensAndEnsureStartedReopensIt) {
  const std::vector<std::string> devices = output_.list_devices();
  ASSERT_GE(devices.size(), 2u);
  ASSERT_TRUE(output_.start(devices[1]));
  EXPECT_EQ(output_.device_name(), devices[1]);
  EXPECT_GE(output_.output_rate(), AudioOutput::kMinimumRate);
  output_.stop();
  EXPECT_FALSE(output_.stream_open());
  output_.ensure_started();
  EXPECT_TRUE(output_.stream_open());
  EXPECT_EQ(output_.device_name(), devices[1]);
}

TEST_F(AudioOutputTest, RemovedDeviceIsLoggedAndTheStreamStaysOpen) {
  ASSERT_TRUE(output_.start("Default Output"));
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto logger = log::get("quillonex_desktop");
  logger->sinks().push_back(sink);
  output_.notice_device_removed(output_.stream_device_id() + 1);  // not ours: nothing to say
  const std::vector<std::string> before = sink->last_formatted();
  output_.notice_device_removed(output_.stream_device_id());
  logger->sinks().pop_back();
  const std::vector<std::string> after = sink->last_formatted();
  EXPECT_TRUE(before.empty());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find("Audio stream error: the output device was removed"), std::string::npos);
  EXPECT_TRUE(output_.stream_open());
}

TEST(AudioOutputWithoutSound, NoAudioDriverMeansSilenceAndNothingFails) {
  ASSERT_TRUE(disk_driver_chosen);
  ::setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  {
    AudioOutput output;
    EXPECT_EQ(output.list_devices(), std::vector<std::string>{"Default Output"});
    auto started = output.start("Default Output");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No default audio output device");
    output.ensure_started();
    EXPECT_FALSE(output.stream_open());
    output.push(pcm({1000}), false);
    EXPECT_EQ(output.queued_samples(), 2u);
  }
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
}

TEST_F(AudioOutputTest, DiskDriverPlaysThePushedSamplesWithTheGainApplied) {
  output_.set_gain(0.5f);
  std::vector<std::uint8_t> payload;
  std::vector<float> expected;
  for (int k = 1; k <= 600; ++k) {
    const auto sample = static_cast<std::int16_t>(k * 50 * (k % 2 ? 1 : -1));
    payload.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    payload.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
    const float played = static_cast<float>(sample) / 32'768.0f * 0.5f;
    expected.push_back(played);  // mono: left ...
    expected.push_back(played);  // ... and right
  }
  output_.push(payload, false);
  ASSERT_TRUE(output_.start("Default Output"));
  ASSERT_EQ(output_.stream_channels(), 2);
  for (int waited = 0; output_.queued_samples() > 0 && waited < 2'000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(output_.queued_samples(), 0u) << "the device never drained the queue";
  output_.stop();  // closes the stream and with it the file

  std::ifstream file(disk_audio_file(), std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> written(bytes.size() / sizeof(float));
  std::memcpy(written.data(), bytes.data(), written.size() * sizeof(float));
  const auto found = std::search(written.begin(), written.end(), expected.begin(), expected.end());
  EXPECT_NE(found, written.end()) << "the file holds " << written.size() << " samples, none of them ours";
}

}  // namespace
}  // namespace quillonex::desktop
