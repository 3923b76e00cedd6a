// The camera controls' logic: for each control, what it shows (read from the
// requested-settings mirror and the phone's capabilities) and the exact
// camera command a user action on it sends through send_command. The
// drawing code keeps no rules of its own: it draws what these functions
// return and sends what they build.
//
// Ranges come from the phone and are taken as reported but made safe
// (slider_scale.h): reversed ranges, a minimum of 0 on a log slider and
// empty ranges give no NaN, no division by zero and no clamp with its ends
// swapped; no command built here carries a NaN.
//
// Pure functions of values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/view/slider_scale.h"
#include "protocol/camera_command.h"
#include "protocol/capabilities.h"

namespace quillonex::desktop::view {

// A selector button: its label and the value it selects.
template <class T>
struct Choice {
  std::string_view label;
  T value;
};

// ---- lenses ----------------------------------------------------------------------

// The lens whose camera_id and physical_id equal the mirror's (both absent
// counts as equal), by index; none when no lens matches exactly.
std::optional<std::size_t> matching_lens(const DeviceCapabilities& capabilities, const ActiveCameraState& mirror);
// The lens whose limits the controls use: the matching lens, else the first;
// none without capabilities or lenses.
const CameraLensInfo* active_lens(const DeviceCapabilities* capabilities, const ActiveCameraState& mirror);

SwitchCamera switch_camera_to(const CameraLensInfo& lens);
// "Switch Lens": the lens after the matching one (the second lens when none
// matches), cyclically. None, and the button disabled, without capabilities
// or with an empty lens list.
std::optional<SwitchCamera> switch_lens(const DeviceCapabilities* capabilities, const ActiveCameraState& mirror);

// ---- stream & bitrate ----------------------------------------------------------------

inline constexpr std::array<Choice<std::uint32_t>, 4> kTargetFpsChoices{
    {{"24", 24}, {"30", 30}, {"60", 60}, {"120", 120}}};
inline constexpr std::array<Choice<VideoCodec>, 3> kCodecChoices{
    {{"H.264", VideoCodec::H264}, {"HEVC", VideoCodec::Hevc}, {"MJPEG", VideoCodec::Mjpeg}}};
inline constexpr std::array<Choice<std::uint32_t>, 6> kBitratePresets{
    {{"500k", 500}, {"1M", 1000}, {"2.5M", 2500}, {"6M", 6000}, {"12M", 12000}, {"25M", 25000}}};

// The bitrate a resolution or frame-rate change asks for: the bitrate cell
// when it holds one, else a figure from the pixel count and frame rate.
std::uint32_t stream_bitrate_kbps(std::uint32_t bitrate_cell_kbps, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t fps);
// A chosen frame rate inside 24..120.
std::uint32_t clamp_target_fps(std::uint32_t fps);

// The highest frame rate the active lens offers at the mirror's size (else
// at any size; 30 without a lens or profiles).
std::uint32_t max_fps_for_current_size(const CameraLensInfo* lens, const ActiveCameraState& mirror);
// Whether "Warning: Only select devices support this FPS." shows.
bool fps_warning(bool have_capabilities, const CameraLensInfo* lens, const ActiveCameraState& mirror);

struct ResolutionEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_fps = 0;
  bool operator==(const ResolutionEntry&) const = default;
};
// The drop-down's entries: each distinct size of the lens's profiles up to
// 120 fps, in profile order, with its highest rate; three fixed sizes when
// there are none.
std::vector<ResolutionEntry> resolution_entries(const CameraLensInfo* lens);
// "{w} × {h} @ {fps}" (closed) and "{w} × {h}  (HW max {fps} fps)" (entry).
std::string resolution_closed_text(const ActiveCameraState& mirror);
std::string resolution_entry_text(const ResolutionEntry& entry);

SetStreamProfile resolution_command(const ActiveCameraState& mirror, const ResolutionEntry& entry,
                                    std::uint32_t bitrate_cell_kbps);
SetStreamProfile target_fps_command(const ActiveCameraState& mirror, std::uint32_t chosen_fps,
                                    std::uint32_t bitrate_cell_kbps);
SetStreamProfile codec_command(const ActiveCameraState& mirror, VideoCodec codec);

// The bitrate slider (log, 250..50000 kbps) and what it sends.
SliderScale bitrate_scale();
float bitrate_slider_value(const ActiveCameraState& mirror);  // while no change is pending
SetBitrate bitrate_command(float slider_value);
// "12,345 kbps"
std::string kbps_text(std::uint32_t kbps);

// ---- stabilization & viewfinder ---------------------------------------------------------

inline constexpr std::array<Choice<StabilizationMode>, 4> kStabilizationChoices{
    {{"Off", StabilizationMode::Off},
     {"OIS", StabilizationMode::Optical},
     {"EIS", StabilizationMode::Electronic},
     {"Hybrid", StabilizationMode::Hybrid}}};

// "Flash Strength" (shown while the torch is on): linear 1..maximum.
struct TorchStrengthSlider {
  std::uint32_t maximum = 1;
  float value = 1;
  SliderScale scale = SliderScale::linear(1, 1);
};
TorchStrengthSlider torch_strength_slider(const CameraLensInfo* lens, const ActiveCameraState& mirror);
SetTorch torch_strength_command(const TorchStrengthSlider& slider, float slider_value);

// ---- exposure ------------------------------------------------------------------------------

inline constexpr std::array<Choice<ExposureMode>, 2> kExposureChoices{
    {{"Auto AE", ExposureMode::Auto}, {"Manual", ExposureMode::Manual}}};

// The manual exposure sliders as shown. Both values lie inside their
// slider's range, so a slider never moves (and sends) by clamping itself.
struct ManualExposureSliders {
  SliderScale iso_scale = SliderScale::logarithmic(50, 6400);
  float iso = 50;
  SliderScale shutter_scale = SliderScale::logarithmic(125, 100000);  // microseconds
  float shutter_us = 125;
  std::string shutter_text;  // "1/{}s" of the mirror's time clamped to 125..250000 us
};
ManualExposureSliders manual_exposure_sliders(const CameraLensInfo* lens, const ActiveCameraState& mirror);
// The command when either slider moved from what was shown, else none.
std::optional<SetManualExposure> manual_exposure_change(const ManualExposureSliders& shown, float iso_after,
                                                        float shutter_us_after);

// "EV Compensation" (auto mode): linear over the lens's steps.
struct EvSlider {
  SliderScale scale = SliderScale::linear(-12, 12);
  float value = 0;
};
EvSlider ev_slider(const CameraLensInfo* lens, const ActiveCameraState& mirror);
SetExposureCompensation ev_command(const EvSlider& slider, float slider_value);

// ---- white balance --------------------------------------------------------------------------

inline constexpr std::array<Choice<WhiteBalanceMode>, 5> kWhiteBalanceChoices{
    {{"WB Auto", WhiteBalanceMode::Auto},
     {"Daylight", WhiteBalanceMode::Daylight},
     {"Cloudy", WhiteBalanceMode::Cloudy},
     {"Tungsten", WhiteBalanceMode::Incandescent},
     {"Manual K", WhiteBalanceMode::ManualKelvin}}};

SetWhiteBalance white_balance_command(const ActiveCameraState& mirror, WhiteBalanceMode mode);
SliderScale kelvin_scale();  // linear 2500..9000
float kelvin_slider_value(const ActiveCameraState& mirror);
SetWhiteBalance kelvin_command(float slider_value);

// ---- focus ------------------------------------------------------------------------------------

inline constexpr std::array<Choice<FocusMode>, 4> kFocusChoices{{{"AF-C", FocusMode::ContinuousVideo},
                                                                 {"AF-S", FocusMode::Auto},
                                                                 {"Manual", FocusMode::Manual},
                                                                 {"Infinity", FocusMode::Infinity}}};

// The manual focus slider: linear 0..the lens's closest focus (diopters).
// A lens reporting 0.01 or less is fixed-focus: no slider, the note instead.
struct FocusSlider {
  bool fixed_focus = false;
  SliderScale scale = SliderScale::linear(0, 10);
  float value = 0;  // the mirror's value, for when no change is pending
};
FocusSlider focus_slider(const CameraLensInfo* lens, const ActiveCameraState& mirror);
SetManualFocus focus_command(const FocusSlider& slider, float slider_value);

// ---- toolbar ----------------------------------------------------------------------------------

SetZoom zoom_out_command(const ActiveCameraState& mirror);  // max(ratio - 0.5, 0.5)
SetZoom zoom_in_command(const ActiveCameraState& mirror);   // min(ratio + 0.5, 10)
std::string zoom_text(const ActiveCameraState& mirror);     // "{:.1}x"
SetTorch flash_command(const ActiveCameraState& mirror);
TapToFocus auto_focus_command();  // the centre; the caller also sets the focus marker there
SetTransform flip_command(const ActiveCameraState& mirror);
SetTransform rotate_command(const ActiveCameraState& mirror);

// ---- local audio gain -------------------------------------------------------------------------

// The gain slider covers exactly what the gain cell accepts.
inline constexpr float kMaxAudioGain = 2.5f;
SliderScale gain_scale();
float gain_cell_value(float slider_value);

}  // namespace quillonex::desktop::view
