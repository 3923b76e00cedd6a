#include "protocol/camera_state_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quillonex {
namespace {

ActiveCameraState start_state() {
  ActiveCameraState state;
  state.camera_id = "0";
  state.zoom_ratio = 1.0f;
  state.manual_kelvin = 5000;
  return state;
}

// What a camera with one lens ("0": zoom 1..8, EV -12..12, a flash of
// strength 5) allows.
CameraCommandBounds camera_bounds() {
  CameraCommandBounds bounds;
  bounds.manual_value_selects_mode = true;
  bounds.zoom = CameraCommandBounds::Range{1.0f, 8.0f};
  bounds.ev_compensation = CameraCommandBounds::Steps{-12, 12};
  bounds.torch = CameraCommandBounds::Torch{true, 5};
  bounds.wrap_rotation = true;
  bounds.lens_exists = [](const std::string& id) { return id == "0"; };
  return bounds;
}

TEST(CameraStateRule, WithoutBoundsEveryCommandIsWrittenAsItComes) {
  struct Case {
    const char* name;
    CameraCommand command;
    std::function<bool(const ActiveCameraState&)> holds;
  };
  const Case cases[] = {
      {"switch", SwitchCamera{"7", std::string("9")},
       [](const auto& s) { return s.camera_id == "7" && s.physical_id == "9"; }},
      {"profile", SetStreamProfile{1280, 720, 60, VideoCodec::Hevc, 4000},
       [](const auto& s) { return s.width == 1280 && s.height == 720 && s.fps == 60 && s.codec == VideoCodec::Hevc &&
                                  s.bitrate_kbps == 4000; }},
      {"zoom beyond any lens", SetZoom{50.0f}, [](const auto& s) { return s.zoom_ratio == 50.0f; }},
      {"manual exposure keeps the mode", SetManualExposure{800, 1'000'000},
       [](const auto& s) { return s.manual_iso == 800 && s.exposure_mode == ExposureMode::Auto; }},
      {"manual focus keeps the mode", SetManualFocus{2.5f},
       [](const auto& s) { return s.manual_focus_diopters == 2.5f && s.focus_mode == FocusMode::ContinuousVideo; }},
      {"white balance without kelvin", SetWhiteBalance{WhiteBalanceMode::Daylight, std::nullopt},
       [](const auto& s) { return s.white_balance_mode == WhiteBalanceMode::Daylight && s.manual_kelvin == 5000; }},
      {"torch", SetTorch{true, 9}, [](const auto& s) { return s.torch_enabled && s.torch_strength == 9; }},
      {"rotation as sent", SetTransform{450, true, false},
       [](const auto& s) { return s.rotation_deg == 450 && s.mirror_horizontal && !s.mirror_vertical; }},
      {"audio", SetAudioEnabled{true}, [](const auto& s) { return s.audio_enabled; }},
  };
  for (const Case& c : cases) {
    ActiveCameraState state = start_state();
    EXPECT_TRUE(apply_camera_command(state, c.command)) << c.name;
    EXPECT_TRUE(c.holds(state)) << c.name;
  }
  for (const CameraCommand& stream_only : {CameraCommand{TapToFocus{0.5f, 0.5f}}, CameraCommand{RequestKeyframe{}}}) {
    ActiveCameraState state = start_state();
    EXPECT_FALSE(apply_camera_command(state, stream_only));
    EXPECT_EQ(state, start_state());
  }
}

TEST(CameraStateRule, ACameraHoldsValuesToItsLensAndSelectsManualModes) {
  struct Case {
    const char* name;
    CameraCommand command;
    bool changed;
    std::function<bool(const ActiveCameraState&)> holds;
  };
  const Case cases[] = {
      {"zoom held to the lens", SetZoom{50.0f}, true, [](const auto& s) { return s.zoom_ratio == 8.0f; }},
      {"zoom not a number keeps it", SetZoom{NAN}, false, [](const auto& s) { return s.zoom_ratio == 1.0f; }},
      {"EV held to the lens", SetExposureCompensation{-40}, true, [](const auto& s) { return s.ev_compensation == -12; }},
      {"manual exposure selects manual", SetManualExposure{800, 1'000'000}, true,
       [](const auto& s) { return s.manual_iso == 800 && s.exposure_mode == ExposureMode::Manual; }},
      {"manual focus selects manual", SetManualFocus{2.5f}, true,
       [](const auto& s) { return s.manual_focus_diopters == 2.5f && s.focus_mode == FocusMode::Manual; }},
      {"torch held to the flash", SetTorch{true, 9}, true,
       [](const auto& s) { return s.torch_enabled && s.torch_strength == 5; }},
      {"rotation modulo 360", SetTransform{450, false, false}, true, [](const auto& s) { return s.rotation_deg == 90; }},
      {"unknown lens refused", SwitchCamera{"7", std::nullopt}, false, [](const auto& s) { return s.camera_id == "0"; }},
      {"same value: no change", SetZoom{1.0f}, false, [](const auto& s) { return s.zoom_ratio == 1.0f; }},
  };
  const CameraCommandBounds bounds = camera_bounds();
  for (const Case& c : cases) {
    ActiveCameraState state = start_state();
    EXPECT_EQ(apply_camera_command(state, c.command, bounds), c.changed) << c.name;
    EXPECT_TRUE(c.holds(state)) << c.name;
  }
  // A lens without a flash keeps the torch off.
  CameraCommandBounds no_flash = bounds;
  no_flash.torch = CameraCommandBounds::Torch{false, 0};
  ActiveCameraState state = start_state();
  EXPECT_FALSE(apply_camera_command(state, SetTorch{true, 3}, no_flash));
  EXPECT_FALSE(state.torch_enabled);
  EXPECT_EQ(state.torch_strength, 0u);
}

}  // namespace
}  // namespace quillonex
