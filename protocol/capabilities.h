// The phone's description of itself: DeviceCapabilities (payload of the
// Capabilities frame) with its lenses (CameraLensInfo), their capture modes
// (VideoProfile) and the camera's current settings (ActiveCameraState).
//
// Plain values, copied freely: the session keeps the latest record in its
// shared state and the phone simulator builds them in memory (the window's
// camera controls and the test camera, both being built, will use them as
// well). Parsing is all-or-nothing: any missing required field, wrong type,
// unknown enumeration text or trailing text fails the whole record, and the
// caller keeps what it had. Each record's fields are listed once, read and
// written from that one list (protocol/record_fields.h).
//
// Also here: the choices made from a lens's profiles (profile fitting, the
// largest and the fastest mode) and the wire texts of the enumerations,
// shared with the camera commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame.h"
#include "protocol/json_record.h"
#include "protocol/media_payload.h"
#include "base/result.h"

namespace quillonex {

// ---- enumerations and their wire texts ---------------------------------------

// VideoCodec (media_payload.h) on the wire: raw RGBA has no text, so a record
// naming it cannot be written.
inline constexpr EnumText<VideoCodec> kVideoCodecTexts[] = {
    {VideoCodec::H264, "h264"}, {VideoCodec::Hevc, "h265"}, {VideoCodec::Mjpeg, "mjpeg"}};

enum class LensFacing { Back, Front, External };
inline constexpr EnumText<LensFacing> kLensFacingTexts[] = {
    {LensFacing::Back, "back"}, {LensFacing::Front, "front"}, {LensFacing::External, "external"}};

enum class ExposureMode { Auto, Manual };
inline constexpr EnumText<ExposureMode> kExposureModeTexts[] = {{ExposureMode::Auto, "auto"},
                                                                {ExposureMode::Manual, "manual"}};

enum class FocusMode { ContinuousVideo, Auto, Manual, Infinity };
inline constexpr EnumText<FocusMode> kFocusModeTexts[] = {{FocusMode::ContinuousVideo, "continuous_video"},
                                                          {FocusMode::Auto, "auto"},
                                                          {FocusMode::Manual, "manual"},
                                                          {FocusMode::Infinity, "infinity"}};

enum class WhiteBalanceMode { Auto, Daylight, Cloudy, Incandescent, Fluorescent, Shade, ManualKelvin };
inline constexpr EnumText<WhiteBalanceMode> kWhiteBalanceModeTexts[] = {
    {WhiteBalanceMode::Auto, "auto"},
    {WhiteBalanceMode::Daylight, "daylight"},
    {WhiteBalanceMode::Cloudy, "cloudy"},
    {WhiteBalanceMode::Incandescent, "incandescent"},
    {WhiteBalanceMode::Fluorescent, "fluorescent"},
    {WhiteBalanceMode::Shade, "shade"},
    {WhiteBalanceMode::ManualKelvin, "manual_kelvin"}};

enum class StabilizationMode { Off, Optical, Electronic, Hybrid };
inline constexpr EnumText<StabilizationMode> kStabilizationModeTexts[] = {{StabilizationMode::Off, "off"},
                                                                          {StabilizationMode::Optical, "optical"},
                                                                          {StabilizationMode::Electronic, "electronic"},
                                                                          {StabilizationMode::Hybrid, "hybrid"}};

// The wire texts of each enumeration, found by the record readers and writers.
constexpr const auto& texts_of(VideoCodec) { return kVideoCodecTexts; }
constexpr const auto& texts_of(LensFacing) { return kLensFacingTexts; }
constexpr const auto& texts_of(ExposureMode) { return kExposureModeTexts; }
constexpr const auto& texts_of(FocusMode) { return kFocusModeTexts; }
constexpr const auto& texts_of(WhiteBalanceMode) { return kWhiteBalanceModeTexts; }
constexpr const auto& texts_of(StabilizationMode) { return kStabilizationModeTexts; }

// ---- records -------------------------------------------------------------------

// One capture mode of a lens.
struct VideoProfile {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_fps = 0;
  bool high_speed = false;

  bool operator==(const VideoProfile&) const = default;
};

// One lens with its limits; `supported_profiles` keeps the phone's order.
struct CameraLensInfo {
  std::string camera_id;
  std::optional<std::string> physical_id;  // sub-camera of a logical multi-camera
  std::string label;
  LensFacing facing = LensFacing::Back;
  float focal_length_mm = 0;
  float aperture = 0;
  std::uint16_t sensor_orientation_deg = 0;
  float min_zoom_ratio = 0;
  float max_zoom_ratio = 0;
  bool supports_manual_sensor = false;
  std::uint32_t iso_min = 0;
  std::uint32_t iso_max = 0;
  std::uint64_t exposure_time_min_ns = 0;
  std::uint64_t exposure_time_max_ns = 0;
  std::int32_t ev_min = 0;
  std::int32_t ev_max = 0;
  float ev_step = 0;
  float min_focus_distance_diopters = 0;  // 0: fixed focus
  bool has_flash = false;
  std::uint32_t max_torch_strength = 0;
  bool supports_ois = false;
  bool supports_eis = false;
  bool supports_hdr10 = false;
  std::vector<VideoProfile> supported_profiles;

  bool operator==(const CameraLensInfo&) const = default;
};

// The camera's current settings (the window's camera controls, being built,
// will also keep one as the mirror of the settings they asked for).
struct ActiveCameraState {
  std::string camera_id;
  std::optional<std::string> physical_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  VideoCodec codec = VideoCodec::H264;
  std::uint32_t bitrate_kbps = 0;
  std::uint32_t keyframe_interval_sec = 0;
  float zoom_ratio = 0;
  ExposureMode exposure_mode = ExposureMode::Auto;
  std::int32_t ev_compensation = 0;
  std::uint32_t manual_iso = 0;
  std::uint64_t manual_exposure_ns = 0;
  bool ae_lock = false;
  FocusMode focus_mode = FocusMode::ContinuousVideo;
  float manual_focus_diopters = 0;
  WhiteBalanceMode white_balance_mode = WhiteBalanceMode::Auto;
  std::uint32_t manual_kelvin = 0;
  bool awb_lock = false;
  StabilizationMode stabilization = StabilizationMode::Off;
  bool torch_enabled = false;
  std::uint32_t torch_strength = 0;
  bool hdr_enabled = false;
  std::uint16_t rotation_deg = 0;  // 0, 90, 180 or 270, applied on the desktop
  bool mirror_horizontal = false;
  bool mirror_vertical = false;
  bool audio_enabled = false;

  bool operator==(const ActiveCameraState&) const = default;
};

// Payload of Capabilities.
struct DeviceCapabilities {
  std::string device_name;
  std::string manufacturer;
  std::string model;
  std::uint32_t android_sdk = 0;
  std::string app_version;
  std::vector<VideoCodec> supported_codecs;
  bool supports_audio = false;
  std::uint32_t audio_sample_rate = 0;
  std::uint8_t audio_channels = 1;
  std::vector<CameraLensInfo> cameras;
  ActiveCameraState active_state;

  bool operator==(const DeviceCapabilities&) const = default;
};

// ---- reading -------------------------------------------------------------------

// The payload of a Capabilities frame; the JSON reader's error text on failure.
Result<DeviceCapabilities, std::string> parse_capabilities(std::span<const std::uint8_t> payload);
// One ActiveCameraState object, with the same strict rules.
Result<ActiveCameraState, std::string> parse_camera_state(std::span<const std::uint8_t> payload);

Result<VideoProfile, std::string> video_profile_from_json(const Json& json);
Result<CameraLensInfo, std::string> lens_from_json(const Json& json);
Result<ActiveCameraState, std::string> camera_state_from_json(const Json& json);
Result<DeviceCapabilities, std::string> capabilities_from_json(const Json& json);

// ---- writing -------------------------------------------------------------------

// The writers fail only for a codec without a wire text (raw RGBA).
OrderedJson video_profile_to_json(const VideoProfile& profile);
OrderedJson lens_to_json(const CameraLensInfo& lens);
Result<OrderedJson, std::string> camera_state_to_json(const ActiveCameraState& state);
Result<OrderedJson, std::string> capabilities_to_json(const DeviceCapabilities& capabilities);
// A Capabilities frame stamped with `now_us` (sent by the phone side).
Result<StreamFrame, FrameError> capabilities_frame(const DeviceCapabilities& capabilities, std::uint64_t now_us);

// ---- derived from a lens ---------------------------------------------------------

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The supported size that best fits a requested one: the request itself when
// the lens lists it (or lists nothing), else the largest profile not larger
// than the request, else the largest profile.
FrameSize fit_profile(const CameraLensInfo& lens, FrameSize requested);
// The largest mode (by area, then frame rate) and the fastest (by frame rate,
// then area); ties go to the later profile; null for an empty list.
const VideoProfile* largest_profile(const std::vector<VideoProfile>& profiles);
const VideoProfile* fastest_profile(const std::vector<VideoProfile>& profiles);

}  // namespace quillonex
