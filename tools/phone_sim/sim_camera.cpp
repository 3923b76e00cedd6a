#include "sim_camera.h"

#include <algorithm>

#include "protocol/camera_state_rule.h"

namespace quillonex::phone_sim {
namespace {

CameraLensInfo lens(std::string id, std::string label, LensFacing facing, float max_zoom, bool has_flash) {
  CameraLensInfo info;
  info.camera_id = std::move(id);
  info.label = std::move(label);
  info.facing = facing;
  info.focal_length_mm = facing == LensFacing::Back ? 5.4f : 2.8f;
  info.aperture = facing == LensFacing::Back ? 1.8f : 2.2f;
  info.sensor_orientation_deg = facing == LensFacing::Back ? 90 : 270;
  info.min_zoom_ratio = 1.0f;
  info.max_zoom_ratio = max_zoom;
  info.supports_manual_sensor = true;
  info.iso_min = 50;
  info.iso_max = 3200;
  info.exposure_time_min_ns = 100'000;
  info.exposure_time_max_ns = 100'000'000;
  info.ev_min = -12;
  info.ev_max = 12;
  info.ev_step = 1.0f / 6.0f;
  info.min_focus_distance_diopters = facing == LensFacing::Back ? 10.0f : 0.0f;
  info.has_flash = has_flash;
  info.max_torch_strength = has_flash ? 5 : 0;
  info.supports_ois = facing == LensFacing::Back;
  info.supports_eis = true;
  info.supports_hdr10 = facing == LensFacing::Back;
  info.supported_profiles = {{640, 480, 30, false}, {1280, 720, 60, false}, {1920, 1080, 60, false}};
  if (facing == LensFacing::Back) {
    info.supported_profiles.push_back({3840, 2160, 30, false});
    info.supported_profiles.push_back({1280, 720, 240, true});
  }
  return info;
}

const CameraLensInfo* find_lens(const DeviceCapabilities& capabilities, const std::string& id) {
  for (const auto& candidate : capabilities.cameras) {
    if (candidate.camera_id == id) return &candidate;
  }
  return nullptr;
}

}  // namespace

DeviceCapabilities initial_capabilities(const SimOptions& options) {
  DeviceCapabilities capabilities;
  capabilities.device_name = options.name;
  capabilities.manufacturer = "Quillonex";
  capabilities.model = "Phone Simulator";
  capabilities.android_sdk = 34;
  capabilities.app_version = "simulator";
  capabilities.supported_codecs = {VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Mjpeg};
  capabilities.supports_audio = true;
  capabilities.audio_sample_rate = options.audio_settings.sample_rate;
  capabilities.audio_channels = static_cast<std::uint8_t>(options.audio_settings.channels);
  capabilities.cameras = {lens("0", "Back Camera", LensFacing::Back, 8.0f, true),
                          lens("1", "Front Camera", LensFacing::Front, 2.0f, false)};

  ActiveCameraState& state = capabilities.active_state;
  state.camera_id = "0";
  state.width = options.video.width;
  state.height = options.video.height;
  state.fps = options.video.fps;
  // Raw pictures have no codec name in the camera state; they are reported as H.264.
  state.codec = options.video.codec == VideoCodec::RawRgba ? VideoCodec::H264 : options.video.codec;
  state.bitrate_kbps = options.video.bitrate_kbps;
  state.keyframe_interval_sec = std::max<std::uint32_t>(1, options.video.keyframe_interval_frames / std::max<std::uint32_t>(1, options.video.fps));
  state.zoom_ratio = 1.0f;
  state.manual_iso = 100;
  state.manual_exposure_ns = 16'666'666;
  state.manual_kelvin = 5500;
  state.audio_enabled = options.audio;
  return capabilities;
}

bool apply_command(DeviceCapabilities& capabilities, const CameraCommand& command) {
  // A phone: manual values select their mode, values stay within what the
  // current lens can do, and only its own lenses can be switched to.
  const CameraLensInfo* current = find_lens(capabilities, capabilities.active_state.camera_id);
  CameraCommandBounds bounds;
  bounds.manual_value_selects_mode = true;
  bounds.zoom = CameraCommandBounds::Range{current ? current->min_zoom_ratio : 1.0f,
                                           current ? current->max_zoom_ratio : 1.0f};
  bounds.ev_compensation = CameraCommandBounds::Steps{current ? current->ev_min : 0, current ? current->ev_max : 0};
  bounds.torch = CameraCommandBounds::Torch{current && current->has_flash, current ? current->max_torch_strength : 0};
  bounds.wrap_rotation = true;
  bounds.lens_exists = [&](const std::string& id) { return find_lens(capabilities, id) != nullptr; };
  return apply_camera_command(capabilities.active_state, command, bounds);
}

}  // namespace quillonex::phone_sim
