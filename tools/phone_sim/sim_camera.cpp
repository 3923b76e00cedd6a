#include "sim_camera.h"

#include <algorithm>
#include <type_traits>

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

template <class T>
bool assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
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
  ActiveCameraState& state = capabilities.active_state;
  const CameraLensInfo* current = find_lens(capabilities, state.camera_id);
  return std::visit(
      [&](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SwitchCamera>) {
          if (!find_lens(capabilities, c.camera_id)) return false;
          return assign(state.camera_id, c.camera_id) | assign(state.physical_id, c.physical_id);
        } else if constexpr (std::is_same_v<C, SetStreamProfile>) {
          return assign(state.width, c.width) | assign(state.height, c.height) | assign(state.fps, c.fps) |
                 assign(state.codec, c.codec) | assign(state.bitrate_kbps, c.bitrate_kbps);
        } else if constexpr (std::is_same_v<C, SetBitrate>) {
          return assign(state.bitrate_kbps, c.bitrate_kbps);
        } else if constexpr (std::is_same_v<C, SetZoom>) {
          const float low = current ? current->min_zoom_ratio : 1.0f;
          const float high = current ? current->max_zoom_ratio : 1.0f;
          return assign(state.zoom_ratio, std::clamp(c.ratio, low, std::max(low, high)));
        } else if constexpr (std::is_same_v<C, SetExposureMode>) {
          return assign(state.exposure_mode, c.mode);
        } else if constexpr (std::is_same_v<C, SetManualExposure>) {
          return assign(state.exposure_mode, ExposureMode::Manual) | assign(state.manual_iso, c.iso) |
                 assign(state.manual_exposure_ns, c.exposure_time_ns);
        } else if constexpr (std::is_same_v<C, SetExposureCompensation>) {
          const std::int32_t low = current ? current->ev_min : 0, high = current ? current->ev_max : 0;
          return assign(state.ev_compensation, std::clamp(c.ev_steps, low, std::max(low, high)));
        } else if constexpr (std::is_same_v<C, SetAeLock>) {
          return assign(state.ae_lock, c.locked);
        } else if constexpr (std::is_same_v<C, SetFocusMode>) {
          return assign(state.focus_mode, c.mode);
        } else if constexpr (std::is_same_v<C, SetManualFocus>) {
          return assign(state.focus_mode, FocusMode::Manual) | assign(state.manual_focus_diopters, c.diopters);
        } else if constexpr (std::is_same_v<C, SetWhiteBalance>) {
          bool changed = assign(state.white_balance_mode, c.mode);
          if (c.kelvin) changed |= assign(state.manual_kelvin, *c.kelvin);
          return changed;
        } else if constexpr (std::is_same_v<C, SetAwbLock>) {
          return assign(state.awb_lock, c.locked);
        } else if constexpr (std::is_same_v<C, SetStabilization>) {
          return assign(state.stabilization, c.mode);
        } else if constexpr (std::is_same_v<C, SetTorch>) {
          const bool available = current && current->has_flash;
          return assign(state.torch_enabled, available && c.enabled) |
                 assign(state.torch_strength, available ? std::min(c.strength, current->max_torch_strength) : 0u);
        } else if constexpr (std::is_same_v<C, SetHdr>) {
          return assign(state.hdr_enabled, c.enabled);
        } else if constexpr (std::is_same_v<C, SetTransform>) {
          return assign(state.rotation_deg, static_cast<std::uint16_t>(c.rotation_deg % 360)) |
                 assign(state.mirror_horizontal, c.mirror_horizontal) | assign(state.mirror_vertical, c.mirror_vertical);
        } else if constexpr (std::is_same_v<C, SetAudioEnabled>) {
          return assign(state.audio_enabled, c.enabled);
        } else {
          // TapToFocus and RequestKeyframe act on the stream, not on the state.
          return false;
        }
      },
      command);
}

}  // namespace quillonex::phone_sim
