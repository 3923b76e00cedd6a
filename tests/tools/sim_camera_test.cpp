// The simulator's camera state under the desktop's commands.
#include "tools/phone_sim/sim_camera.h"

#include <gtest/gtest.h>

namespace quillonex::phone_sim {
namespace {

struct CommandCase {
  const char* name;
  CameraCommand command;
  bool changes;
  std::function<bool(const ActiveCameraState&)> holds;
};

TEST(SimCamera, CommandsChangeTheStateWithinTheLensRanges) {
  const CommandCase cases[] = {
      {"transform", SetTransform{90, true, false}, true,
       [](const ActiveCameraState& s) { return s.rotation_deg == 90 && s.mirror_horizontal; }},
      {"transform 450 wraps", SetTransform{450, false, false}, true,
       [](const ActiveCameraState& s) { return s.rotation_deg == 90; }},
      {"zoom clamped to the lens", SetZoom{20.0f}, true, [](const ActiveCameraState& s) { return s.zoom_ratio == 8.0f; }},
      {"zoom unchanged", SetZoom{1.0f}, false, [](const ActiveCameraState& s) { return s.zoom_ratio == 1.0f; }},
      {"audio off", SetAudioEnabled{false}, true, [](const ActiveCameraState& s) { return !s.audio_enabled; }},
      {"audio on again is no change", SetAudioEnabled{true}, false,
       [](const ActiveCameraState& s) { return s.audio_enabled; }},
      {"profile", SetStreamProfile{1920, 1080, 30, VideoCodec::H264, 6000}, true,
       [](const ActiveCameraState& s) { return s.width == 1920 && s.height == 1080 && s.bitrate_kbps == 6000; }},
      {"front lens", SwitchCamera{"1", std::nullopt}, true, [](const ActiveCameraState& s) { return s.camera_id == "1"; }},
      {"unknown lens ignored", SwitchCamera{"7", std::nullopt}, false,
       [](const ActiveCameraState& s) { return s.camera_id == "0"; }},
      {"torch strength capped", SetTorch{true, 99}, true,
       [](const ActiveCameraState& s) { return s.torch_enabled && s.torch_strength == 5; }},
      {"manual exposure", SetManualExposure{800, 1'000'000}, true,
       [](const ActiveCameraState& s) { return s.exposure_mode == ExposureMode::Manual && s.manual_iso == 800; }},
      {"key frame is no state", RequestKeyframe{}, false, [](const ActiveCameraState&) { return true; }},
  };
  SimOptions options;
  options.video.width = 640;
  options.video.height = 480;
  for (const auto& c : cases) {
    DeviceCapabilities capabilities = initial_capabilities(options);
    EXPECT_EQ(apply_command(capabilities, c.command), c.changes) << c.name;
    EXPECT_TRUE(c.holds(capabilities.active_state)) << c.name;
  }
}

TEST(SimCamera, TheFrontLensHasNoTorch) {
  DeviceCapabilities capabilities = initial_capabilities(SimOptions{});
  apply_command(capabilities, SwitchCamera{"1", std::nullopt});
  EXPECT_FALSE(apply_command(capabilities, SetTorch{true, 3}));
  EXPECT_FALSE(capabilities.active_state.torch_enabled);
}

TEST(SimCamera, CapabilitiesAreAValidRecordThatReadsBack) {
  SimOptions options;
  options.video.codec = VideoCodec::RawRgba;  // reported as H.264: raw has no name
  const DeviceCapabilities capabilities = initial_capabilities(options);
  auto frame = capabilities_frame(capabilities, 1);
  ASSERT_TRUE(frame) << frame.error().text();
  auto back = parse_capabilities(frame->payload);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, capabilities);
}

}  // namespace
}  // namespace quillonex::phone_sim
