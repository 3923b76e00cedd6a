// What the camera settings do to the test camera's picture: brightness,
// white balance gains, lens look, pixelation block and focus blur radius.
#include <algorithm>
#include <cmath>

#include "desktop/testcam/scene_renderer.h"

namespace quillonex::desktop {

// Auto makes each step of ev_compensation worth 0.06, so the cap of 2.2 is reached at 20. Manual
// takes the square root of the relative exposure, so 66.7 ms at ISO 400 gives 2.0. The torch is
// added after both limits, so it can lift the result above them.
float scene_brightness(const ActiveCameraState& camera) {
  float brightness = 0;
  if (camera.exposure_mode == ExposureMode::Auto) {
    brightness = std::min(1.0f + 0.06f * static_cast<float>(camera.ev_compensation), 2.2f);
  } else {
    const double exposure = static_cast<double>(camera.manual_exposure_ns) / 16'666'666.0;
    const double sensitivity = static_cast<double>(camera.manual_iso) / 400.0;
    brightness = std::min(static_cast<float>(std::sqrt(exposure * sensitivity)), 2.5f);
  }
  brightness = std::max(brightness, 0.25f);
  if (camera.torch_enabled) {
    const std::uint32_t strength = camera.torch_strength == 0 ? 1 : camera.torch_strength;
    brightness += 0.14f * static_cast<float>(strength);
  }
  return brightness;
}

ColourGains white_balance_gains(const ActiveCameraState& camera) {
  switch (camera.white_balance_mode) {
    case WhiteBalanceMode::Auto: return {1.0f, 1.0f, 1.0f};
    case WhiteBalanceMode::Daylight: return {1.04f, 1.0f, 0.96f};
    case WhiteBalanceMode::Cloudy: return {1.1f, 1.02f, 0.9f};
    case WhiteBalanceMode::Incandescent: return {0.9f, 0.96f, 1.1f};
    case WhiteBalanceMode::Fluorescent: return {0.97f, 1.05f, 1.0f};
    case WhiteBalanceMode::Shade: return {1.12f, 1.02f, 0.9f};
    case WhiteBalanceMode::ManualKelvin: {
      const float kelvin = std::clamp(static_cast<float>(camera.manual_kelvin), 2500.0f, 9000.0f);
      // At 7250 K, k is 0.11, giving red 1.11 and blue 0.89. Over the clamped range k runs from
      // about -0.19 to 0.22, so the clamps on the gains below do not cut in.
      const float k = (kelvin - 5500.0f) / 3500.0f * 0.22f;
      return {std::clamp(1.0f + k, 0.75f, 1.32f), 1.0f, std::clamp(1.0f - k, 0.75f, 1.25f)};
    }
  }
  return {};
}

LensLook lens_look(const std::optional<std::string>& physical_id) {
  if (!physical_id) return {0.95f, 1.16f, 0.285f, 646.6f};
  if (*physical_id == "3") return {1.08f, 0.96f, 0.265f, 500.2f};
  if (*physical_id == "4") return {1.12f, 1.04f, 0.215f, 841.8f};
  // Every other id, the empty string included, shares this look.
  return {1.04f, 1.04f, 0.245f, 610.0f};
}

// The limits are exclusive: 650 gives 10, 651 gives 6, and 2000 gives 1, which pixelate() leaves
// untouched.
std::uint32_t pixelation_block(std::uint32_t bitrate_kbps) {
  if (bitrate_kbps < 651) return 10;
  if (bitrate_kbps < 1201) return 6;
  if (bitrate_kbps < 2000) return 3;
  return 1;
}

std::uint32_t focus_blur_radius(const ActiveCameraState& camera) {
  if (camera.focus_mode != FocusMode::Manual) return 0;
  // Sharp at 2 diopters; a setting of 0 gives 2.4, which rounds to radius 2.
  const float distance = std::fabs(camera.manual_focus_diopters - 2.0f) * 1.2f;
  // std::min below would pass a NaN through, and casting that to an integer is undefined, so this
  // test comes first.
  if (!std::isfinite(distance)) return 6;
  return static_cast<std::uint32_t>(std::min(std::round(distance), 6.0f));  // halves away from zero
}

}  // namespace quillonex::desktop
