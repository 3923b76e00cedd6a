#include "protocol/capabilities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace quillonex {
namespace {

// ---- reading helpers for nested values ------------------------------------------
// FieldReader covers scalars and enumerations; these add nested records and
// lists with the same first-failure-wins rule.

template <class T, class Parse>
void read_nested(FieldReader& reader, std::string_view name, T& out, Parse parse) {
  if (!reader.ok()) return;
  const Json* value = reader.find(name);
  if (!value) return reader.fail("missing field `" + std::string(name) + "`");
  auto parsed = parse(*value);
  if (!parsed) return reader.fail(std::move(parsed).error());
  out = std::move(*parsed);
}

template <class T, class Parse>
void read_list(FieldReader& reader, std::string_view name, std::vector<T>& out, Parse parse_element) {
  read_nested(reader, name, out, [&](const Json& value) -> Result<std::vector<T>, std::string> {
    if (!value.is_array()) return unexpected(json_detail::type_error(name, "a sequence", value));
    std::vector<T> elements;
    elements.reserve(value.size());
    for (const Json& element : value) {
      auto parsed = parse_element(element);
      if (!parsed) return unexpected(std::move(parsed).error());
      elements.push_back(std::move(*parsed));
    }
    return elements;
  });
}

Result<VideoCodec, std::string> codec_from_json(const Json& value) {
  auto text = json_value_as<std::string>(value, "supported_codecs");
  if (!text) return unexpected(std::move(text).error());
  return enum_from_text(*text, kVideoCodecTexts);
}

template <class T>
Result<T, std::string> parse_payload(std::span<const std::uint8_t> payload,
                                     Result<T, std::string> (*from_json)(const Json&)) {
  auto json = parse_json_strict(payload);
  if (!json) return unexpected(std::move(json).error());
  return from_json(*json);
}

Result<std::string_view, std::string> codec_text(VideoCodec codec) {
  const std::string_view text = enum_to_text(codec, kVideoCodecTexts);
  if (text.empty()) return unexpected(std::string("the raw RGBA codec has no name in the records"));
  return text;
}

OrderedJson optional_text_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// ---- profile ranking ------------------------------------------------------------

std::uint64_t area(const VideoProfile& profile) { return std::uint64_t{profile.width} * profile.height; }

// The profile with the largest key among those `eligible` accepts; ties go to
// the later profile. Nothing when no profile is eligible.
template <class Key, class Eligible>
const VideoProfile* max_profile_by(const std::vector<VideoProfile>& profiles, Key key, Eligible eligible) {
  const VideoProfile* best = nullptr;
  for (const auto& profile : profiles) {
    if (!eligible(profile)) continue;
    if (!best || key(profile) >= key(*best)) best = &profile;
  }
  return best;
}

auto by_area_then_fps(const VideoProfile& p) { return std::pair(area(p), p.max_fps); }
auto by_fps_then_area(const VideoProfile& p) { return std::pair(p.max_fps, area(p)); }
bool any_profile(const VideoProfile&) { return true; }

std::string max_text(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  return "Max " + std::to_string(width) + "x" + std::to_string(height) + " @ " + std::to_string(fps) + " fps";
}

}  // namespace

// ---- reading ----------------------------------------------------------------------

Result<VideoProfile, std::string> video_profile_from_json(const Json& json) {
  VideoProfile profile;
  FieldReader reader(json);
  reader.required("width", profile.width)
      .required("height", profile.height)
      .required("max_fps", profile.max_fps)
      .required("high_speed", profile.high_speed);
  if (!reader.ok()) return unexpected(*reader.error());
  return profile;
}

Result<CameraLensInfo, std::string> lens_from_json(const Json& json) {
  CameraLensInfo lens;
  FieldReader reader(json);
  reader.required("camera_id", lens.camera_id)
      .optional("physical_id", lens.physical_id)
      .required("label", lens.label)
      .required_enum("facing", lens.facing, kLensFacingTexts)
      .required("focal_length_mm", lens.focal_length_mm)
      .required("aperture", lens.aperture)
      .required("sensor_orientation_deg", lens.sensor_orientation_deg)
      .required("min_zoom_ratio", lens.min_zoom_ratio)
      .required("max_zoom_ratio", lens.max_zoom_ratio)
      .required("supports_manual_sensor", lens.supports_manual_sensor)
      .required("iso_min", lens.iso_min)
      .required("iso_max", lens.iso_max)
      .required("exposure_time_min_ns", lens.exposure_time_min_ns)
      .required("exposure_time_max_ns", lens.exposure_time_max_ns)
      .required("ev_min", lens.ev_min)
      .required("ev_max", lens.ev_max)
      .required("ev_step", lens.ev_step)
      .required("min_focus_distance_diopters", lens.min_focus_distance_diopters)
      .required("has_flash", lens.has_flash)
      .required("max_torch_strength", lens.max_torch_strength)
      .required("supports_ois", lens.supports_ois)
      .required("supports_eis", lens.supports_eis)
      .required("supports_hdr10", lens.supports_hdr10);
  read_list(reader, "supported_profiles", lens.supported_profiles, video_profile_from_json);
  if (!reader.ok()) return unexpected(*reader.error());
  return lens;
}

Result<ActiveCameraState, std::string> camera_state_from_json(const Json& json) {
  ActiveCameraState state;
  FieldReader reader(json);
  reader.required("camera_id", state.camera_id)
      .optional("physical_id", state.physical_id)
      .required("width", state.width)
      .required("height", state.height)
      .required("fps", state.fps)
      .required_enum("codec", state.codec, kVideoCodecTexts)
      .required("bitrate_kbps", state.bitrate_kbps)
      .required("keyframe_interval_sec", state.keyframe_interval_sec)
      .required("zoom_ratio", state.zoom_ratio)
      .required_enum("exposure_mode", state.exposure_mode, kExposureModeTexts)
      .required("ev_compensation", state.ev_compensation)
      .required("manual_iso", state.manual_iso)
      .required("manual_exposure_ns", state.manual_exposure_ns)
      .required("ae_lock", state.ae_lock)
      .required_enum("focus_mode", state.focus_mode, kFocusModeTexts)
      .required("manual_focus_diopters", state.manual_focus_diopters)
      .required_enum("white_balance_mode", state.white_balance_mode, kWhiteBalanceModeTexts)
      .required("manual_kelvin", state.manual_kelvin)
      .required("awb_lock", state.awb_lock)
      .required_enum("stabilization", state.stabilization, kStabilizationModeTexts)
      .required("torch_enabled", state.torch_enabled)
      .required("torch_strength", state.torch_strength)
      .required("hdr_enabled", state.hdr_enabled)
      .required("rotation_deg", state.rotation_deg)
      .required("mirror_horizontal", state.mirror_horizontal)
      .required("mirror_vertical", state.mirror_vertical)
      .required("audio_enabled", state.audio_enabled);
  if (!reader.ok()) return unexpected(*reader.error());
  return state;
}

Result<DeviceCapabilities, std::string> capabilities_from_json(const Json& json) {
  DeviceCapabilities caps;
  FieldReader reader(json);
  reader.required("device_name", caps.device_name)
      .required("manufacturer", caps.manufacturer)
      .required("model", caps.model)
      .required("android_sdk", caps.android_sdk)
      .required("app_version", caps.app_version);
  read_list(reader, "supported_codecs", caps.supported_codecs, codec_from_json);
  reader.required("supports_audio", caps.supports_audio)
      .required("audio_sample_rate", caps.audio_sample_rate)
      .required("audio_channels", caps.audio_channels);
  read_list(reader, "cameras", caps.cameras, lens_from_json);
  read_nested(reader, "active_state", caps.active_state, camera_state_from_json);
  if (!reader.ok()) return unexpected(*reader.error());
  return caps;
}

Result<DeviceCapabilities, std::string> parse_capabilities(std::span<const std::uint8_t> payload) {
  return parse_payload(payload, capabilities_from_json);
}

Result<ActiveCameraState, std::string> parse_camera_state(std::span<const std::uint8_t> payload) {
  return parse_payload(payload, camera_state_from_json);
}

// ---- writing ----------------------------------------------------------------------

OrderedJson video_profile_to_json(const VideoProfile& profile) {
  OrderedJson json;
  json["width"] = profile.width;
  json["height"] = profile.height;
  json["max_fps"] = profile.max_fps;
  json["high_speed"] = profile.high_speed;
  return json;
}

OrderedJson lens_to_json(const CameraLensInfo& lens) {
  OrderedJson json;
  json["camera_id"] = lens.camera_id;
  json["physical_id"] = optional_text_json(lens.physical_id);
  json["label"] = lens.label;
  json["facing"] = enum_to_text(lens.facing, kLensFacingTexts);
  json["focal_length_mm"] = f32_json(lens.focal_length_mm);
  json["aperture"] = f32_json(lens.aperture);
  json["sensor_orientation_deg"] = lens.sensor_orientation_deg;
  json["min_zoom_ratio"] = f32_json(lens.min_zoom_ratio);
  json["max_zoom_ratio"] = f32_json(lens.max_zoom_ratio);
  json["supports_manual_sensor"] = lens.supports_manual_sensor;
  json["iso_min"] = lens.iso_min;
  json["iso_max"] = lens.iso_max;
  json["exposure_time_min_ns"] = lens.exposure_time_min_ns;
  json["exposure_time_max_ns"] = lens.exposure_time_max_ns;
  json["ev_min"] = lens.ev_min;
  json["ev_max"] = lens.ev_max;
  json["ev_step"] = f32_json(lens.ev_step);
  json["min_focus_distance_diopters"] = f32_json(lens.min_focus_distance_diopters);
  json["has_flash"] = lens.has_flash;
  json["max_torch_strength"] = lens.max_torch_strength;
  json["supports_ois"] = lens.supports_ois;
  json["supports_eis"] = lens.supports_eis;
  json["supports_hdr10"] = lens.supports_hdr10;
  json["supported_profiles"] = OrderedJson::array();
  for (const auto& profile : lens.supported_profiles) json["supported_profiles"].push_back(video_profile_to_json(profile));
  return json;
}

Result<OrderedJson, std::string> camera_state_to_json(const ActiveCameraState& s) {
  auto codec = codec_text(s.codec);
  if (!codec) return unexpected(std::move(codec).error());
  OrderedJson json;
  json["camera_id"] = s.camera_id;
  json["physical_id"] = optional_text_json(s.physical_id);
  json["width"] = s.width;
  json["height"] = s.height;
  json["fps"] = s.fps;
  json["codec"] = *codec;
  json["bitrate_kbps"] = s.bitrate_kbps;
  json["keyframe_interval_sec"] = s.keyframe_interval_sec;
  json["zoom_ratio"] = f32_json(s.zoom_ratio);
  json["exposure_mode"] = enum_to_text(s.exposure_mode, kExposureModeTexts);
  json["ev_compensation"] = s.ev_compensation;
  json["manual_iso"] = s.manual_iso;
  json["manual_exposure_ns"] = s.manual_exposure_ns;
  json["ae_lock"] = s.ae_lock;
  json["focus_mode"] = enum_to_text(s.focus_mode, kFocusModeTexts);
  json["manual_focus_diopters"] = f32_json(s.manual_focus_diopters);
  json["white_balance_mode"] = enum_to_text(s.white_balance_mode, kWhiteBalanceModeTexts);
  json["manual_kelvin"] = s.manual_kelvin;
  json["awb_lock"] = s.awb_lock;
  json["stabilization"] = enum_to_text(s.stabilization, kStabilizationModeTexts);
  json["torch_enabled"] = s.torch_enabled;
  json["torch_strength"] = s.torch_strength;
  json["hdr_enabled"] = s.hdr_enabled;
  json["rotation_deg"] = s.rotation_deg;
  json["mirror_horizontal"] = s.mirror_horizontal;
  json["mirror_vertical"] = s.mirror_vertical;
  json["audio_enabled"] = s.audio_enabled;
  return json;
}

Result<OrderedJson, std::string> capabilities_to_json(const DeviceCapabilities& caps) {
  OrderedJson codecs = OrderedJson::array();
  for (VideoCodec codec : caps.supported_codecs) {
    auto text = codec_text(codec);
    if (!text) return unexpected(std::move(text).error());
    codecs.push_back(*text);
  }
  auto active_state = camera_state_to_json(caps.active_state);
  if (!active_state) return unexpected(std::move(active_state).error());

  OrderedJson json;
  json["device_name"] = caps.device_name;
  json["manufacturer"] = caps.manufacturer;
  json["model"] = caps.model;
  json["android_sdk"] = caps.android_sdk;
  json["app_version"] = caps.app_version;
  json["supported_codecs"] = std::move(codecs);
  json["supports_audio"] = caps.supports_audio;
  json["audio_sample_rate"] = caps.audio_sample_rate;
  json["audio_channels"] = caps.audio_channels;
  json["cameras"] = OrderedJson::array();
  for (const auto& lens : caps.cameras) json["cameras"].push_back(lens_to_json(lens));
  json["active_state"] = std::move(*active_state);
  return json;
}

Result<StreamFrame, FrameError> capabilities_frame(const DeviceCapabilities& capabilities, std::uint64_t now_us) {
  auto json = capabilities_to_json(capabilities);
  if (!json) return unexpected(FrameError::json(std::move(json).error()));
  return json_frame(PacketType::Capabilities, now_us, *json);
}

// ---- derived from a lens ------------------------------------------------------------

FrameSize fit_profile(const CameraLensInfo& lens, FrameSize requested) {
  const auto& profiles = lens.supported_profiles;
  if (profiles.empty()) return requested;
  for (const auto& profile : profiles) {
    if (profile.width == requested.width && profile.height == requested.height) return requested;
  }
  const std::uint64_t requested_area = std::uint64_t{requested.width} * requested.height;
  const auto not_larger = [requested_area](const VideoProfile& p) { return area(p) <= requested_area; };
  const VideoProfile* chosen = max_profile_by(profiles, by_area_then_fps, not_larger);
  if (!chosen) chosen = max_profile_by(profiles, by_area_then_fps, any_profile);
  return {chosen->width, chosen->height};
}

std::string hardware_profile_summary(const CameraLensInfo& lens) {
  const auto& profiles = lens.supported_profiles;
  if (profiles.empty()) return "No hardware profiles reported";
  const VideoProfile& best = *max_profile_by(profiles, by_area_then_fps, any_profile);
  std::uint32_t best_size_fps = 0;
  for (const auto& profile : profiles) {
    if (profile.width == best.width && profile.height == best.height) {
      best_size_fps = std::max(best_size_fps, profile.max_fps);
    }
  }
  const VideoProfile& fastest = *max_profile_by(profiles, by_fps_then_area, any_profile);
  const bool fastest_is_best_size = fastest.width == best.width && fastest.height == best.height;
  const std::string summary = max_text(best.width, best.height, best_size_fps);
  if (best_size_fps >= fastest.max_fps || fastest_is_best_size) return summary;
  return summary + " (" + std::to_string(fastest.height) + "p @ " + std::to_string(fastest.max_fps) + " fps)";
}

}  // namespace quillonex
