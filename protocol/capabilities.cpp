/*
 * Converts the capability records to and from JSON and picks capture modes from a lens's profile
 * list. On the way in, payload bytes pass through the strict JSON parser and then read_record; on
 * the way out, write_record builds an ordered JSON value, which capabilities_frame puts into a
 * frame. Both directions follow the field lists at the top, so a field added there is read and
 * written alike. Failures travel back as Result values. The profile choices share one search,
 * max_profile_by, and differ only in the ordering key and in which profiles they admit.
 */
#include "protocol/capabilities.h"

#include <utility>

#include "protocol/record_fields.h"

namespace quillonex {

// ---- the field lists, in wire order ------------------------------------------------

QUILLONEX_RECORD_FIELDS(VideoProfile, v("width", c.width); v("height", c.height); v("max_fps", c.max_fps);
                        v("high_speed", c.high_speed));

// Neither this record nor the VideoProfile nested in it holds a codec, which is what lets
// lens_to_json return a plain value. A codec field added here would need that writer to return a
// Result.
QUILLONEX_RECORD_FIELDS(CameraLensInfo,
                        v("camera_id", c.camera_id); v("physical_id", c.physical_id); v("label", c.label);
                        v("facing", c.facing); v("focal_length_mm", c.focal_length_mm); v("aperture", c.aperture);
                        v("sensor_orientation_deg", c.sensor_orientation_deg);
                        v("min_zoom_ratio", c.min_zoom_ratio); v("max_zoom_ratio", c.max_zoom_ratio);
                        v("supports_manual_sensor", c.supports_manual_sensor); v("iso_min", c.iso_min);
                        v("iso_max", c.iso_max); v("exposure_time_min_ns", c.exposure_time_min_ns);
                        v("exposure_time_max_ns", c.exposure_time_max_ns); v("ev_min", c.ev_min);
                        v("ev_max", c.ev_max); v("ev_step", c.ev_step);
                        v("min_focus_distance_diopters", c.min_focus_distance_diopters);
                        v("has_flash", c.has_flash); v("max_torch_strength", c.max_torch_strength);
                        v("supports_ois", c.supports_ois); v("supports_eis", c.supports_eis);
                        v("supports_hdr10", c.supports_hdr10); v("supported_profiles", c.supported_profiles));

// The quoted names are the wire keys, independent of the member names beside them: renaming a
// member is harmless to the wire, changing a quoted name is not. The codec field makes writing
// this record fallible.
QUILLONEX_RECORD_FIELDS(ActiveCameraState,
                        v("camera_id", c.camera_id); v("physical_id", c.physical_id); v("width", c.width);
                        v("height", c.height); v("fps", c.fps); v("codec", c.codec);
                        v("bitrate_kbps", c.bitrate_kbps); v("keyframe_interval_sec", c.keyframe_interval_sec);
                        v("zoom_ratio", c.zoom_ratio); v("exposure_mode", c.exposure_mode);
                        v("ev_compensation", c.ev_compensation); v("manual_iso", c.manual_iso);
                        v("manual_exposure_ns", c.manual_exposure_ns); v("ae_lock", c.ae_lock);
                        v("focus_mode", c.focus_mode); v("manual_focus_diopters", c.manual_focus_diopters);
                        v("white_balance_mode", c.white_balance_mode); v("manual_kelvin", c.manual_kelvin);
                        v("awb_lock", c.awb_lock); v("stabilization", c.stabilization);
                        v("torch_enabled", c.torch_enabled); v("torch_strength", c.torch_strength);
                        v("hdr_enabled", c.hdr_enabled); v("rotation_deg", c.rotation_deg);
                        v("mirror_horizontal", c.mirror_horizontal); v("mirror_vertical", c.mirror_vertical);
                        v("audio_enabled", c.audio_enabled));

// Writing can fail through two places: an entry of supported_codecs, or the codec inside
// active_state.
QUILLONEX_RECORD_FIELDS(DeviceCapabilities,
                        v("device_name", c.device_name); v("manufacturer", c.manufacturer); v("model", c.model);
                        v("android_sdk", c.android_sdk); v("app_version", c.app_version);
                        v("supported_codecs", c.supported_codecs); v("supports_audio", c.supports_audio);
                        v("audio_sample_rate", c.audio_sample_rate); v("audio_channels", c.audio_channels);
                        v("cameras", c.cameras); v("active_state", c.active_state));

namespace {

using record_fields::read_record;
using record_fields::write_record;

// Handed to write_record as the error text for a codec missing from kVideoCodecTexts.
constexpr std::string_view kUnnamedCodec = "the raw RGBA codec has no name in the records";

template <class T>
Result<T, std::string> parse_payload(std::span<const std::uint8_t> payload) {
  // Malformed text ends here with the parser's error, before any field is looked at; field errors
  // come from read_record in the same string form.
  auto json = parse_json_strict(payload);
  if (!json) return unexpected(std::move(json).error());
  return read_record<T>(*json);
}

// The writing of a record that holds no codec cannot fail.
template <class T>
OrderedJson write_infallible(const T& record) {
  // Dereferenced without a check, so T must have no codec anywhere in its fields.
  // ActiveCameraState and DeviceCapabilities go through write_record directly for that reason.
  return std::move(*write_record(record, kUnnamedCodec));
}

// ---- profile ranking ------------------------------------------------------------

std::uint64_t area(const VideoProfile& profile) { return std::uint64_t{profile.width} * profile.height; }

// The profile with the largest key among those `eligible` accepts; ties go to
// the later profile. Nothing when no profile is eligible.
template <class Key, class Eligible>
const VideoProfile* max_profile_by(const std::vector<VideoProfile>& profiles, Key key, Eligible eligible) {
  // Points into the caller's vector, so the result is valid only while that vector lives and is
  // not modified.
  const VideoProfile* best = nullptr;
  for (const auto& profile : profiles) {
    if (!eligible(profile)) continue;
    // The >= lets a later profile replace an equal one; with > the earlier would win the tie.
    // Testing best first keeps the key from being taken of a null pointer.
    if (!best || key(profile) >= key(*best)) best = &profile;
  }
  return best;
}

// Pairs compare by their first part and use the second only on a tie. Here 1920x1080 at 30
// (2,073,600 pixels) beats 1280x720 at 240 (921,600); with the key below, the 240 mode wins.
auto by_area_then_fps(const VideoProfile& p) { return std::pair(area(p), p.max_fps); }
auto by_fps_then_area(const VideoProfile& p) { return std::pair(p.max_fps, area(p)); }
bool any_profile(const VideoProfile&) { return true; }

}  // namespace

// ---- reading ----------------------------------------------------------------------

Result<VideoProfile, std::string> video_profile_from_json(const Json& json) { return read_record<VideoProfile>(json); }
Result<CameraLensInfo, std::string> lens_from_json(const Json& json) { return read_record<CameraLensInfo>(json); }
Result<ActiveCameraState, std::string> camera_state_from_json(const Json& json) {
  return read_record<ActiveCameraState>(json);
}
// Takes a value that is already parsed; parse_capabilities adds the strict reading of the text.
Result<DeviceCapabilities, std::string> capabilities_from_json(const Json& json) {
  return read_record<DeviceCapabilities>(json);
}

Result<DeviceCapabilities, std::string> parse_capabilities(std::span<const std::uint8_t> payload) {
  return parse_payload<DeviceCapabilities>(payload);
}

Result<ActiveCameraState, std::string> parse_camera_state(std::span<const std::uint8_t> payload) {
  return parse_payload<ActiveCameraState>(payload);
}

// ---- writing ----------------------------------------------------------------------

OrderedJson video_profile_to_json(const VideoProfile& profile) { return write_infallible(profile); }
OrderedJson lens_to_json(const CameraLensInfo& lens) { return write_infallible(lens); }

Result<OrderedJson, std::string> camera_state_to_json(const ActiveCameraState& state) {
  return write_record(state, kUnnamedCodec);
}

Result<OrderedJson, std::string> capabilities_to_json(const DeviceCapabilities& capabilities) {
  return write_record(capabilities, kUnnamedCodec);
}

Result<StreamFrame, FrameError> capabilities_frame(const DeviceCapabilities& capabilities, std::uint64_t now_us) {
  auto json = capabilities_to_json(capabilities);
  // The string error is wrapped so that callers get one error type for both the record and the
  // framing step.
  if (!json) return unexpected(FrameError::json(std::move(json).error()));
  return json_frame(PacketType::Capabilities, now_us, *json);
}

// ---- derived from a lens ------------------------------------------------------------

FrameSize fit_profile(const CameraLensInfo& lens, FrameSize requested) {
  const auto& profiles = lens.supported_profiles;
  // Besides honouring the request, this early return guarantees that largest_profile below finds
  // something.
  if (profiles.empty()) return requested;
  for (const auto& profile : profiles) {
    // Width and height must both match as given: a request for 1080x1920 does not match a listed
    // 1920x1080, though the area search below can still choose it.
    if (profile.width == requested.width && profile.height == requested.height) return requested;
  }
  // Widened before multiplying, since 65536x65536 would wrap to 0 in 32 bits.
  const std::uint64_t requested_area = std::uint64_t{requested.width} * requested.height;
  // Compares areas, not sides: a 1000x1000 request admits 1280x720, which is wider but has fewer
  // pixels.
  const auto not_larger = [requested_area](const VideoProfile& p) { return area(p) <= requested_area; };
  const VideoProfile* chosen = max_profile_by(profiles, by_area_then_fps, not_larger);
  // Reached with null only when every profile exceeds the request. Asking for 320x240 from a lens
  // with 1280x720 and 1920x1080 gives 1920x1080, not the nearer size.
  if (!chosen) chosen = largest_profile(profiles);
  return {chosen->width, chosen->height};
}

// Every profile is eligible, so null means an empty list and nothing else. The pointer refers into
// the given vector.
const VideoProfile* largest_profile(const std::vector<VideoProfile>& profiles) {
  return max_profile_by(profiles, by_area_then_fps, any_profile);
}

// The high_speed flag is not consulted; only max_fps and then area decide.
const VideoProfile* fastest_profile(const std::vector<VideoProfile>& profiles) {
  return max_profile_by(profiles, by_fps_then_area, any_profile);
}

}  // namespace quillonex
