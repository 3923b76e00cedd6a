// Camera commands: what the desktop asks of the phone's camera, one command
// per Command frame. A CameraCommand is a tagged union of the 19 commands;
// each travels as one compact JSON object, "cmd" first, then its arguments in
// the fixed order of the struct's members:
//
//   {"cmd":"set_white_balance","mode":"auto","kelvin":null}
//   {"cmd":"set_zoom","ratio":2.0}
//   {"cmd":"request_keyframe"}
//
// Absent optional arguments are written as null, f32 arguments in their
// shortest exact form (null when not finite). Commands are plain values made
// by the window, numbered and sent by the session, and read back by the phone
// simulator and the test camera; the desktop never reads the phone's
// acknowledgements.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/capabilities.h"
#include "protocol/frame.h"
#include "base/result.h"

namespace quillonex {

struct SwitchCamera {
  static constexpr std::string_view kName = "switch_camera";
  std::string camera_id;
  std::optional<std::string> physical_id;
  bool operator==(const SwitchCamera&) const = default;
};

struct SetStreamProfile {
  static constexpr std::string_view kName = "set_stream_profile";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  VideoCodec codec = VideoCodec::H264;  // raw RGBA cannot be requested
  std::uint32_t bitrate_kbps = 0;
  bool operator==(const SetStreamProfile&) const = default;
};

struct SetBitrate {
  static constexpr std::string_view kName = "set_bitrate";
  std::uint32_t bitrate_kbps = 0;
  bool operator==(const SetBitrate&) const = default;
};

struct SetZoom {
  static constexpr std::string_view kName = "set_zoom";
  float ratio = 1;
  bool operator==(const SetZoom&) const = default;
};

struct SetExposureMode {
  static constexpr std::string_view kName = "set_exposure_mode";
  ExposureMode mode = ExposureMode::Auto;
  bool operator==(const SetExposureMode&) const = default;
};

struct SetManualExposure {
  static constexpr std::string_view kName = "set_manual_exposure";
  std::uint32_t iso = 0;
  std::uint64_t exposure_time_ns = 0;
  bool operator==(const SetManualExposure&) const = default;
};

struct SetExposureCompensation {
  static constexpr std::string_view kName = "set_exposure_compensation";
  std::int32_t ev_steps = 0;
  bool operator==(const SetExposureCompensation&) const = default;
};

struct SetAeLock {
  static constexpr std::string_view kName = "set_ae_lock";
  bool locked = false;
  bool operator==(const SetAeLock&) const = default;
};

struct SetFocusMode {
  static constexpr std::string_view kName = "set_focus_mode";
  FocusMode mode = FocusMode::ContinuousVideo;
  bool operator==(const SetFocusMode&) const = default;
};

struct SetManualFocus {
  static constexpr std::string_view kName = "set_manual_focus";
  float diopters = 0;
  bool operator==(const SetManualFocus&) const = default;
};

// A point of the picture, 0..1 from the left and top edges.
struct TapToFocus {
  static constexpr std::string_view kName = "tap_to_focus";
  float norm_x = 0;
  float norm_y = 0;
  bool operator==(const TapToFocus&) const = default;
};

struct SetWhiteBalance {
  static constexpr std::string_view kName = "set_white_balance";
  WhiteBalanceMode mode = WhiteBalanceMode::Auto;
  std::optional<std::uint32_t> kelvin;
  bool operator==(const SetWhiteBalance&) const = default;
};

struct SetAwbLock {
  static constexpr std::string_view kName = "set_awb_lock";
  bool locked = false;
  bool operator==(const SetAwbLock&) const = default;
};

struct SetStabilization {
  static constexpr std::string_view kName = "set_stabilization";
  StabilizationMode mode = StabilizationMode::Off;
  bool operator==(const SetStabilization&) const = default;
};

struct SetTorch {
  static constexpr std::string_view kName = "set_torch";
  bool enabled = false;
  std::uint32_t strength = 0;
  bool operator==(const SetTorch&) const = default;
};

struct SetHdr {
  static constexpr std::string_view kName = "set_hdr";
  bool enabled = false;
  bool operator==(const SetHdr&) const = default;
};

struct SetTransform {
  static constexpr std::string_view kName = "set_transform";
  std::uint16_t rotation_deg = 0;
  bool mirror_horizontal = false;
  bool mirror_vertical = false;
  bool operator==(const SetTransform&) const = default;
};

struct SetAudioEnabled {
  static constexpr std::string_view kName = "set_audio_enabled";
  bool enabled = false;
  bool operator==(const SetAudioEnabled&) const = default;
};

struct RequestKeyframe {
  static constexpr std::string_view kName = "request_keyframe";
  bool operator==(const RequestKeyframe&) const = default;
};

using CameraCommand =
    std::variant<SwitchCamera, SetStreamProfile, SetBitrate, SetZoom, SetExposureMode, SetManualExposure,
                 SetExposureCompensation, SetAeLock, SetFocusMode, SetManualFocus, TapToFocus, SetWhiteBalance,
                 SetAwbLock, SetStabilization, SetTorch, SetHdr, SetTransform, SetAudioEnabled, RequestKeyframe>;

// The command's "cmd" text.
std::string_view command_name(const CameraCommand& command);

// The compact JSON text. Fails only for what the wire cannot carry: a raw RGBA
// codec, or a camera identifier that is not valid UTF-8.
Result<std::string, std::string> command_json_text(const CameraCommand& command);
// A Command frame: version 1, flags 0, the given sequence and timestamp.
Result<StreamFrame, FrameError> command_frame(const CameraCommand& command, std::uint32_t sequence,
                                              std::uint64_t now_us);

// Reads one command (a Command frame's payload) with the strict record rules:
// "cmd" names one of the 19 commands, every argument is present (optional
// ones may be null or absent), enumeration texts are known, unknown fields
// are ignored, only whitespace may follow. An f32 argument written as null
// (not finite) is refused rather than read as NaN.
Result<CameraCommand, std::string> parse_command(std::span<const std::uint8_t> payload);

}  // namespace quillonex
