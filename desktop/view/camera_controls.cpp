#include "desktop/view/camera_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quillonex::desktop::view {
namespace {

constexpr float kMinBitrate = 250;
constexpr float kMaxBitrate = 50000;
constexpr float kMinKelvin = 2500;
constexpr float kMaxKelvin = 9000;
constexpr float kMinZoom = 0.5f;
constexpr float kMaxZoom = 10.0f;
constexpr float kZoomStep = 0.5f;
constexpr std::uint32_t kMinTargetFps = 24;
constexpr std::uint32_t kMaxTargetFps = 120;
constexpr std::uint32_t kFallbackMaxFps = 30;
constexpr float kFixedFocusDiopters = 0.01f;
constexpr std::uint64_t kMinShutterUs = 125;
constexpr std::uint64_t kMaxShownShutterUs = 250000;

// A slider value as an unsigned integer: rounded, never negative, NaN as 0.
std::uint32_t rounded_u32(float value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::lround(value));
}

std::int32_t rounded_i32(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::lround(std::clamp(value, -2147483520.0f, 2147483520.0f)));
}

// The mirror's zoom, or 1 if it is not a number (the phone cannot send one,
// but the value must never reach a command).
float mirror_zoom(const ActiveCameraState& mirror) {
  return std::isfinite(mirror.zoom_ratio) ? mirror.zoom_ratio : 1.0f;
}

}  // namespace

// ---- lenses ----------------------------------------------------------------------

std::optional<std::size_t> matching_lens(const DeviceCapabilities& capabilities, const ActiveCameraState& mirror) {
  for (std::size_t i = 0; i < capabilities.cameras.size(); ++i) {
    const CameraLensInfo& lens = capabilities.cameras[i];
    if (lens.camera_id == mirror.camera_id && lens.physical_id == mirror.physical_id) return i;
  }
  return std::nullopt;
}

const CameraLensInfo* active_lens(const DeviceCapabilities* capabilities, const ActiveCameraState& mirror) {
  if (capabilities == nullptr || capabilities->cameras.empty()) return nullptr;
  return &capabilities->cameras[matching_lens(*capabilities, mirror).value_or(0)];
}

SwitchCamera switch_camera_to(const CameraLensInfo& lens) { return SwitchCamera{lens.camera_id, lens.physical_id}; }

std::optional<SwitchCamera> switch_lens(const DeviceCapabilities* capabilities, const ActiveCameraState& mirror) {
  if (capabilities == nullptr || capabilities->cameras.empty()) return std::nullopt;
  const std::size_t count = capabilities->cameras.size();
  const std::size_t current = matching_lens(*capabilities, mirror).value_or(0);
  return switch_camera_to(capabilities->cameras[(current + 1) % count]);
}

// ---- stream & bitrate ----------------------------------------------------------------

std::uint32_t stream_bitrate_kbps(std::uint32_t bitrate_cell_kbps, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t fps) {
  if (bitrate_cell_kbps != 0) return bitrate_cell_kbps;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  std::uint32_t base = 6000;
  if (pixels > 8'294'399) {
    base = 18000;
  } else if (pixels > 3'686'399) {
    base = 10000;
  } else if (pixels < 2'073'600) {
    base = 4000;
  }
  float factor = 1.0f;
  if (fps >= 100) {
    factor = 2.35f;
  } else if (fps > 54) {
    factor = 1.65f;
  } else if (fps < 26) {
    factor = 0.85f;
  }
  // Single precision on purpose: 6000 x 2.35 is 14099.999 and asks for 14099.
  const float product = static_cast<float>(base) * factor;
  return product > 0 ? static_cast<std::uint32_t>(product) : 0;
}

std::uint32_t clamp_target_fps(std::uint32_t fps) { return std::clamp(fps, kMinTargetFps, kMaxTargetFps); }

std::uint32_t max_fps_for_current_size(const CameraLensInfo* lens, const ActiveCameraState& mirror) {
  if (lens == nullptr || lens->supported_profiles.empty()) return kFallbackMaxFps;
  std::uint32_t at_size = 0;
  std::uint32_t overall = 0;
  bool size_listed = false;
  for (const VideoProfile& profile : lens->supported_profiles) {
    overall = std::max(overall, profile.max_fps);
    if (profile.width == mirror.width && profile.height == mirror.height) {
      size_listed = true;
      at_size = std::max(at_size, profile.max_fps);
    }
  }
  return size_listed ? at_size : overall;
}

bool fps_warning(bool have_capabilities, const CameraLensInfo* lens, const ActiveCameraState& mirror) {
  if (!have_capabilities) return mirror.fps >= 60;
  return mirror.fps > max_fps_for_current_size(lens, mirror);
}

std::vector<ResolutionEntry> resolution_entries(const CameraLensInfo* lens) {
  std::vector<ResolutionEntry> entries;
  if (lens != nullptr) {
    for (const VideoProfile& profile : lens->supported_profiles) {
      if (profile.max_fps > kMaxTargetFps) continue;
      auto same_size = std::find_if(entries.begin(), entries.end(), [&](const ResolutionEntry& entry) {
        return entry.width == profile.width && entry.height == profile.height;
      });
      if (same_size == entries.end()) {
        entries.push_back({profile.width, profile.height, profile.max_fps});
      } else {
        same_size->max_fps = std::max(same_size->max_fps, profile.max_fps);
      }
    }
  }
  if (entries.empty()) entries = {{1920, 1080, 30}, {1280, 720, 60}, {640, 480, 30}};
  return entries;
}

std::string resolution_closed_text(const ActiveCameraState& mirror) {
  return std::to_string(mirror.width) + " × " + std::to_string(mirror.height) + " @ " + std::to_string(mirror.fps);
}

std::string resolution_entry_text(const ResolutionEntry& entry) {
  return std::to_string(entry.width) + " × " + std::to_string(entry.height) + "  (HW max " +
         std::to_string(entry.max_fps) + " fps)";
}

SetStreamProfile resolution_command(const ActiveCameraState& mirror, const ResolutionEntry& entry,
                                    std::uint32_t bitrate_cell_kbps) {
  return SetStreamProfile{entry.width, entry.height, mirror.fps, mirror.codec,
                          stream_bitrate_kbps(bitrate_cell_kbps, entry.width, entry.height, mirror.fps)};
}

SetStreamProfile target_fps_command(const ActiveCameraState& mirror, std::uint32_t chosen_fps,
                                    std::uint32_t bitrate_cell_kbps) {
  const std::uint32_t fps = clamp_target_fps(chosen_fps);
  return SetStreamProfile{mirror.width, mirror.height, fps, mirror.codec,
                          stream_bitrate_kbps(bitrate_cell_kbps, mirror.width, mirror.height, fps)};
}

SetStreamProfile codec_command(const ActiveCameraState& mirror, VideoCodec codec) {
  return SetStreamProfile{mirror.width, mirror.height, mirror.fps, codec, mirror.bitrate_kbps};
}

SliderScale bitrate_scale() { return SliderScale::logarithmic(kMinBitrate, kMaxBitrate); }

float bitrate_slider_value(const ActiveCameraState& mirror) {
  return bitrate_scale().clamp(static_cast<float>(mirror.bitrate_kbps));
}

SetBitrate bitrate_command(float slider_value) { return SetBitrate{rounded_u32(bitrate_scale().clamp(slider_value))}; }

std::string kbps_text(std::uint32_t kbps) {
  const std::string digits = std::to_string(kbps);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped + " kbps";
}

// ---- stabilization & viewfinder ---------------------------------------------------------

TorchStrengthSlider torch_strength_slider(const CameraLensInfo* lens, const ActiveCameraState& mirror) {
  const std::uint32_t maximum = lens == nullptr ? 5 : std::max<std::uint32_t>(lens->max_torch_strength, 1);
  const std::uint32_t shown = mirror.torch_strength == 0 ? 1 : std::min(mirror.torch_strength, maximum);
  return TorchStrengthSlider{maximum, static_cast<float>(shown), SliderScale::linear(1, static_cast<float>(maximum))};
}

SetTorch torch_strength_command(const TorchStrengthSlider& slider, float slider_value) {
  return SetTorch{true, rounded_u32(slider.scale.clamp(slider_value))};
}

// ---- exposure ------------------------------------------------------------------------------

ManualExposureSliders manual_exposure_sliders(const CameraLensInfo* lens, const ActiveCameraState& mirror) {
  ManualExposureSliders sliders;
  if (lens != nullptr) {
    sliders.iso_scale = SliderScale::logarithmic(static_cast<float>(lens->iso_min), static_cast<float>(lens->iso_max));
  }
  sliders.iso = sliders.iso_scale.clamp(static_cast<float>(mirror.manual_iso));
  const std::uint64_t shown_us = std::clamp<std::uint64_t>(mirror.manual_exposure_ns / 1000, kMinShutterUs,
                                                           kMaxShownShutterUs);
  sliders.shutter_text = "1/" + std::to_string(1'000'000'000ull / (shown_us * 1000)) + "s";
  // The text may show up to 250 ms; the slider ends at 100 ms. The slider
  // gets a value inside its own range so it never clamps (and sends) by itself.
  sliders.shutter_us = sliders.shutter_scale.clamp(static_cast<float>(shown_us));
  return sliders;
}

std::optional<SetManualExposure> manual_exposure_change(const ManualExposureSliders& shown, float iso_after,
                                                        float shutter_us_after) {
  const float iso = shown.iso_scale.clamp(iso_after);
  const float shutter_us = shown.shutter_scale.clamp(shutter_us_after);
  if (!slider_moved(shown.iso, iso) && !slider_moved(shown.shutter_us, shutter_us)) return std::nullopt;
  return SetManualExposure{rounded_u32(iso), std::uint64_t{rounded_u32(shutter_us)} * 1000};
}

EvSlider ev_slider(const CameraLensInfo* lens, const ActiveCameraState& mirror) {
  EvSlider slider;
  if (lens != nullptr) slider.scale = SliderScale::linear(static_cast<float>(lens->ev_min), static_cast<float>(lens->ev_max));
  slider.value = slider.scale.clamp(static_cast<float>(mirror.ev_compensation));
  return slider;
}

SetExposureCompensation ev_command(const EvSlider& slider, float slider_value) {
  return SetExposureCompensation{rounded_i32(slider.scale.clamp(slider_value))};
}

// ---- white balance --------------------------------------------------------------------------

SetWhiteBalance white_balance_command(const ActiveCameraState& mirror, WhiteBalanceMode mode) {
  return SetWhiteBalance{mode, mirror.manual_kelvin};
}

SliderScale kelvin_scale() { return SliderScale::linear(kMinKelvin, kMaxKelvin); }

float kelvin_slider_value(const ActiveCameraState& mirror) {
  return kelvin_scale().clamp(static_cast<float>(mirror.manual_kelvin));
}

SetWhiteBalance kelvin_command(float slider_value) {
  return SetWhiteBalance{WhiteBalanceMode::ManualKelvin, rounded_u32(kelvin_scale().clamp(slider_value))};
}

// ---- focus ------------------------------------------------------------------------------------

FocusSlider focus_slider(const CameraLensInfo* lens, const ActiveCameraState& mirror) {
  FocusSlider slider;
  const float maximum = lens == nullptr ? 10.0f : lens->min_focus_distance_diopters;
  slider.fixed_focus = !(maximum > kFixedFocusDiopters);
  // Never below 0 diopters (farther than infinity), also for a fixed-focus lens.
  slider.scale = SliderScale::linear(0, std::max(maximum, 0.0f));
  slider.value = slider.scale.clamp(mirror.manual_focus_diopters);
  return slider;
}

SetManualFocus focus_command(const FocusSlider& slider, float slider_value) {
  return SetManualFocus{slider.scale.clamp(slider_value)};
}

// ---- toolbar ----------------------------------------------------------------------------------

SetZoom zoom_out_command(const ActiveCameraState& mirror) {
  return SetZoom{std::max(mirror_zoom(mirror) - kZoomStep, kMinZoom)};
}

SetZoom zoom_in_command(const ActiveCameraState& mirror) {
  return SetZoom{std::min(mirror_zoom(mirror) + kZoomStep, kMaxZoom)};
}

std::string zoom_text(const ActiveCameraState& mirror) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", static_cast<double>(mirror.zoom_ratio));
  return text;
}

SetTorch flash_command(const ActiveCameraState& mirror) {
  return SetTorch{!mirror.torch_enabled, std::max<std::uint32_t>(mirror.torch_strength, 2)};
}

TapToFocus auto_focus_command() { return TapToFocus{0.5f, 0.5f}; }

SetTransform flip_command(const ActiveCameraState& mirror) {
  return SetTransform{mirror.rotation_deg, !mirror.mirror_horizontal, mirror.mirror_vertical};
}

SetTransform rotate_command(const ActiveCameraState& mirror) {
  return SetTransform{static_cast<std::uint16_t>((mirror.rotation_deg + 90) % 360), mirror.mirror_horizontal,
                      mirror.mirror_vertical};
}

// ---- local audio gain -------------------------------------------------------------------------

SliderScale gain_scale() { return SliderScale::linear(0, kMaxAudioGain); }

float gain_cell_value(float slider_value) { return gain_scale().clamp(slider_value); }

}  // namespace quillonex::desktop::view
