#include "desktop/testcam/test_camera_device.h"

#include <algorithm>
#include <variant>

#include "desktop/audio/audio_output.h"
#include "protocol/camera_state_rule.h"

namespace quillonex::desktop {
namespace {

std::vector<VideoProfile> profiles_a() {
  return {{3840, 2160, 60, false}, {1920, 1080, 120, true}, {1920, 1080, 60, false}, {1280, 720, 60, false}};
}
std::vector<VideoProfile> profiles_b() {
  return {{3840, 2160, 30, false}, {1920, 1080, 60, false}, {1280, 720, 60, false}};
}

struct LensRow {
  const char* camera_id;
  const char* physical_id;  // nullptr: none
  const char* label;
  LensFacing facing;
  float focal_mm, aperture;
  std::uint16_t orientation;
  float zoom_min, zoom_max;
  std::uint32_t iso_max;
  std::uint64_t exposure_min_ns, exposure_max_ns;
  float min_focus;
  bool flash;
  std::uint32_t max_torch;
  bool ois, hdr10;
  bool profile_set_a;
};

constexpr LensRow kLenses[] = {
    {"0", "2", "Back 1x Wide 24mm f/1.8 (Main 50MP)", LensFacing::Back, 24, 1.8f, 90, 0.5f, 10, 6400, 125'000,
     500'000'000, 10, true, 5, true, true, true},
    {"0", "3", "Back 0.5x Ultra-Wide 13mm f/2.2", LensFacing::Back, 13, 2.2f, 90, 0.5f, 2, 3200, 250'000,
     500'000'000, 14, true, 5, false, true, true},
    {"0", "4", "Back 3x Telephoto 70mm f/2.4 OIS", LensFacing::Back, 70, 2.4f, 90, 3, 30, 3200, 250'000,
     500'000'000, 4, true, 5, true, true, true},
    {"1", nullptr, "Front Selfie 22mm f/2.0", LensFacing::Front, 22, 2.0f, 270, 1, 3, 1600, 500'000, 200'000'000, 5,
     false, 0, false, false, false},
};

}  // namespace

ActiveCameraState test_camera_initial_state(std::uint32_t requested_fps, bool stream_audio) {
  ActiveCameraState camera;
  camera.camera_id = "0";
  camera.physical_id = "2";
  camera.width = 1280;
  camera.height = 720;
  camera.fps = test_camera_frame_rate(requested_fps);
  camera.codec = VideoCodec::H264;
  camera.bitrate_kbps = 14'000;
  camera.keyframe_interval_sec = 2;
  camera.zoom_ratio = 1.0f;
  camera.exposure_mode = ExposureMode::Auto;
  camera.ev_compensation = 0;
  camera.manual_iso = 400;
  camera.manual_exposure_ns = 16'666'666;
  camera.ae_lock = false;
  camera.focus_mode = FocusMode::ContinuousVideo;
  camera.manual_focus_diopters = 0.0f;
  camera.white_balance_mode = WhiteBalanceMode::Auto;
  camera.manual_kelvin = 5500;
  camera.awb_lock = false;
  camera.stabilization = StabilizationMode::Optical;
  camera.torch_enabled = false;
  camera.torch_strength = 1;
  camera.hdr_enabled = false;
  camera.rotation_deg = 0;
  camera.mirror_horizontal = false;
  camera.mirror_vertical = false;
  camera.audio_enabled = stream_audio;
  return camera;
}

DeviceCapabilities test_camera_capabilities() {
  DeviceCapabilities capabilities;
  capabilities.device_name = kTestCameraName;
  capabilities.manufacturer = "Virtual";
  capabilities.model = "Virtual Camera";
  capabilities.android_sdk = 35;
  capabilities.app_version = "0.1.0";
  capabilities.supported_codecs = {VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Mjpeg};
  capabilities.supports_audio = true;
  capabilities.audio_sample_rate = 48'000;
  capabilities.audio_channels = 2;
  for (const LensRow& row : kLenses) {
    CameraLensInfo lens;
    lens.camera_id = row.camera_id;
    if (row.physical_id != nullptr) lens.physical_id = row.physical_id;
    lens.label = row.label;
    lens.facing = row.facing;
    lens.focal_length_mm = row.focal_mm;
    lens.aperture = row.aperture;
    lens.sensor_orientation_deg = row.orientation;
    lens.min_zoom_ratio = row.zoom_min;
    lens.max_zoom_ratio = row.zoom_max;
    lens.supports_manual_sensor = true;
    lens.iso_min = 50;
    lens.iso_max = row.iso_max;
    lens.exposure_time_min_ns = row.exposure_min_ns;
    lens.exposure_time_max_ns = row.exposure_max_ns;
    lens.ev_min = -12;
    lens.ev_max = 12;
    lens.ev_step = 0.333f;
    lens.min_focus_distance_diopters = row.min_focus;
    lens.has_flash = row.flash;
    lens.max_torch_strength = row.max_torch;
    lens.supports_ois = row.ois;
    lens.supports_eis = true;
    lens.supports_hdr10 = row.hdr10;
    lens.supported_profiles = row.profile_set_a ? profiles_a() : profiles_b();
    capabilities.cameras.push_back(std::move(lens));
  }
  capabilities.active_state = test_camera_initial_state(30, true);
  return capabilities;
}

CommandEffect apply_test_camera_command(ActiveCameraState& camera, const CameraCommand& command) {
  // A camera: manual values select their mode; the zoom stays within the
  // lenses' 0.5..30.
  CameraCommandBounds bounds;
  bounds.manual_value_selects_mode = true;
  bounds.zoom = CameraCommandBounds::Range{0.5f, 30.0f};
  CommandEffect effect;
  if (const auto* tap = std::get_if<TapToFocus>(&command)) {
    effect.focus_pulse = true;
    effect.focus_x = tap->norm_x;
    effect.focus_y = tap->norm_y;
  }
  if (const auto* audio = std::get_if<SetAudioEnabled>(&command)) {
    effect.music_fade_in = audio->enabled && !camera.audio_enabled;
  }
  (void)apply_camera_command(camera, command, bounds);
  return effect;
}

std::uint32_t test_camera_frame_rate(std::uint32_t fps) {
  if (fps < 25) return 24;
  return std::min<std::uint32_t>(fps, 120);
}

std::chrono::microseconds test_camera_frame_interval(std::uint32_t frame_rate) {
  return std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(frame_rate, 1));
}

std::uint32_t music_target_frames(std::uint32_t rate) {
  const std::uint32_t wanted = static_cast<std::uint32_t>(std::uint64_t{rate} * 60 / 1000);
  // The largest queue after a push (target - 1 + the 128-frame minimum)
  // stays within the trim threshold.
  const std::uint32_t ceiling = static_cast<std::uint32_t>(AudioOutput::kQueueRoom / 2) - 128;
  return std::min(wanted, ceiling);
}

std::uint32_t music_chunk_frames(std::uint32_t rate, std::size_t queued_frames) {
  rate = std::max(rate, AudioOutput::kMinimumRate);
  const std::uint32_t target = music_target_frames(rate);
  if (queued_frames >= target) return 0;
  const auto missing = static_cast<std::uint32_t>(target - queued_frames);
  return std::clamp<std::uint32_t>(missing, 128, rate / 20);
}

}  // namespace quillonex::desktop
