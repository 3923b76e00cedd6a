// The test camera as a device: its capabilities, the commands' effects on
// its own state, its frame timing and the music step's chunk sizes,
// including a playback queue at every common output rate.
#include "desktop/testcam/test_camera_device.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/audio/audio_output.h"

namespace quillonex::desktop {
namespace {

// Calls the test camera's free functions directly, with no session or window around them. Commands
// go through apply_test_camera_command, which edits a caller-owned ActiveCameraState in place and
// returns a CommandEffect for momentary results such as a focus pulse or a music fade-in. The rate
// and chunk tests are tables of inputs and expected results. The last test closes the loop with a
// real AudioOutput: its queue depth decides the next chunk, which is pushed and then drained by
// hand.
TEST(TestCameraDevice, ReportsFourLensesWithTheirProfileSets) {
  const DeviceCapabilities capabilities = test_camera_capabilities();
  EXPECT_EQ(capabilities.device_name, "Harbinova Test Camera");
  EXPECT_EQ(capabilities.audio_sample_rate, 48'000u);
  EXPECT_EQ(capabilities.audio_channels, 2);
  // Must stop the test on failure, because entries 2 and 3 are indexed below.
  ASSERT_EQ(capabilities.cameras.size(), 4u);
  const CameraLensInfo& tele = capabilities.cameras[2];
  EXPECT_EQ(tele.label, "Back 3x Telephoto 70mm f/2.4 OIS");
  EXPECT_EQ(tele.physical_id, "4");
  EXPECT_EQ(tele.max_zoom_ratio, 30.0f);
  EXPECT_EQ(tele.supported_profiles.size(), 4u);
  EXPECT_TRUE(tele.supported_profiles[1].high_speed);
  const CameraLensInfo& front = capabilities.cameras[3];
  EXPECT_EQ(front.camera_id, "1");
  EXPECT_FALSE(front.physical_id.has_value());
  EXPECT_EQ(front.sensor_orientation_deg, 270);
  EXPECT_FALSE(front.has_flash);
  EXPECT_EQ(front.exposure_time_max_ns, 200'000'000u);
  ASSERT_EQ(front.supported_profiles.size(), 3u);
  EXPECT_EQ(front.supported_profiles[0], (VideoProfile{3840, 2160, 30, false}));
  EXPECT_TRUE(capabilities.active_state.audio_enabled);
  // The record can travel as the phone's would.
  EXPECT_TRUE(capabilities_to_json(capabilities).has_value());
}

// One state runs through the whole test, so the order of steps matters: later checks build on what
// earlier commands left behind.
TEST(TestCameraDevice, CommandsChangeItsOwnState) {
  ActiveCameraState camera = test_camera_initial_state(30, false);
  EXPECT_EQ(camera.fps, 30u);
  EXPECT_FALSE(camera.audio_enabled);

  // Out-of-range zooms are clamped, not refused: 50 becomes 30 and 0.1 becomes 0.5.
  apply_test_camera_command(camera, SetZoom{50});
  EXPECT_EQ(camera.zoom_ratio, 30.0f);
  apply_test_camera_command(camera, SetZoom{0.1f});
  EXPECT_EQ(camera.zoom_ratio, 0.5f);

  apply_test_camera_command(camera, SetManualFocus{3.5f});
  EXPECT_EQ(camera.focus_mode, FocusMode::Manual);
  EXPECT_EQ(camera.manual_focus_diopters, 3.5f);

  apply_test_camera_command(camera, SetWhiteBalance{WhiteBalanceMode::ManualKelvin, 3200});
  // A missing kelvin value keeps the last one, so 3200 survives the second command.
  apply_test_camera_command(camera, SetWhiteBalance{WhiteBalanceMode::ManualKelvin, std::nullopt});
  EXPECT_EQ(camera.manual_kelvin, 3200u);

  apply_test_camera_command(camera, SetManualExposure{800, 1'000'000});
  EXPECT_EQ(camera.exposure_mode, ExposureMode::Manual);
  EXPECT_EQ(camera.manual_iso, 800u);

  apply_test_camera_command(camera, SwitchCamera{"1", std::nullopt});
  EXPECT_FALSE(camera.physical_id.has_value());

  const CommandEffect tap = apply_test_camera_command(camera, TapToFocus{0.25f, 0.75f});
  EXPECT_TRUE(tap.focus_pulse);
  EXPECT_EQ(tap.focus_x, 0.25f);
  const ActiveCameraState before_tap = camera;
  EXPECT_EQ(camera, before_tap);

  // The fade-in belongs to the change from off to on. The state began with audio off, so the first
  // command reports it and the repeat does not.
  EXPECT_TRUE(apply_test_camera_command(camera, SetAudioEnabled{true}).music_fade_in);
  EXPECT_FALSE(apply_test_camera_command(camera, SetAudioEnabled{true}).music_fade_in);  // already on

  apply_test_camera_command(camera, SetTransform{450, true, false});
  // Compared modulo 360, so the check holds whether the state keeps 450 or the reduced 90.
  EXPECT_EQ(camera.rotation_deg % 360, 90);
  EXPECT_TRUE(camera.mirror_horizontal);
}

TEST(TestCameraDevice, FrameTimerFollowsTheClampedRate) {
  struct Case {
    std::uint32_t fps, rate;
    std::int64_t interval_us;
  };
  // Rates are clamped to 24..120 before the interval is taken, so 0 never becomes a divisor.
  // Intervals are cut to whole microseconds: 1,000,000 / 24 = 41,666.67 gives 41,666.
  for (const Case test : {Case{30, 30, 33'333}, Case{240, 120, 8'333}, Case{10, 24, 41'666}, Case{24, 24, 41'666},
                          Case{25, 25, 40'000}, Case{0, 24, 41'666}}) {
    EXPECT_EQ(test_camera_frame_rate(test.fps), test.rate) << test.fps;
    EXPECT_EQ(test_camera_frame_interval(test_camera_frame_rate(test.fps)).count(), test.interval_us) << test.fps;
  }
  EXPECT_EQ(test_camera_initial_state(240, true).fps, 120u);
}

TEST(TestCameraDevice, MusicChunksKeepAbout60MillisecondsQueued) {
  struct Case {
    std::uint32_t rate;
    // In frames, not samples; a stereo frame is two samples.
    std::size_t queued;
    std::uint32_t frames;
  };
  // At 48,000 Hz, 60 ms is 2,880 frames. With 2,000 queued the gap is 880; with 2,800 it is only
  // 80, raised to a 128-frame chunk; at 2,880 nothing is due. An empty queue gets at most 50 ms at
  // once, 2,400 frames instead of 2,880.
  for (const Case test : {Case{48'000, 2'000, 880}, Case{48'000, 2'800, 128}, Case{48'000, 2'880, 0},
                          Case{48'000, 0, 2'400}, Case{44'100, 0, 2'205}, Case{8'000, 0, 400}, Case{1'000, 0, 400}}) {
    EXPECT_EQ(music_chunk_frames(test.rate, test.queued), test.frames) << test.rate << " " << test.queued;
  }
}

// The playback queue cuts itself back when it holds more than its room; the
// music step must never make it do so, at any rate a device may open with.
TEST(TestCameraDevice, MusicNeverMakesThePlaybackQueueCutItself) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (std::uint32_t rate : {8'000u, 22'050u, 44'100u, 48'000u, 88'200u, 96'000u, 176'400u, 192'000u, 384'000u}) {
    AudioOutput output;  // no device open: the test plays the device's part
    std::vector<std::uint8_t> chunk;
    std::vector<float> played(2 * static_cast<std::size_t>(rate / 100));  // the device takes 10 ms at a time
    std::size_t pushed = 0, drained = 0;
    for (int tick = 0; tick < 500; ++tick) {  // 12 ms music ticks
      const std::size_t queued = output.queued_samples();
      // The queue counts interleaved samples, while the chunk size works in frames, hence the
      // halving.
      const std::uint32_t frames = music_chunk_frames(rate, queued / 2);
      if (frames > 0) {
        // Four bytes a frame: two channels of 16-bit samples, all silence.
        chunk.assign(std::size_t{frames} * 4, 0);
        output.push(chunk, true);
        pushed += chunk.size() / 2;
        // The queue must grow by exactly the chunk; a cut would leave it shorter.
        ASSERT_EQ(output.queued_samples(), queued + chunk.size() / 2) << rate << ": the queue cut itself";
      }
      if (tick % 5 != 4) {  // the device drains 48 ms every 60 ms, in bursts
        for (int burst = 0; burst < 6; ++burst) {
          // Read before fill takes samples out. A burst may find fewer than it asks for, and only
          // those really queued count as drained.
          const std::size_t available = output.queued_samples();
          output.fill(played, 2);
          drained += std::min(available, played.size());
        }
      }
    }
    // Every sample pushed was either played or is still waiting, so none was lost between ticks.
    EXPECT_EQ(pushed, drained + output.queued_samples()) << rate;
    EXPECT_LE(music_target_frames(rate), std::uint32_t{rate} * 60 / 1000) << rate;
  }
}

}  // namespace
}  // namespace quillonex::desktop
