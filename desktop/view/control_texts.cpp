/*
 * Turns control values into the strings shown for them. Flash, ISO, EV and Kelvin values are
 * rounded to whole numbers, focus distances keep one decimal, and bitrates go from kbps to Mbps.
 * Nothing is stored, so each result depends on the arguments alone.
 */
#include "desktop/view/control_texts.h"

#include <cmath>
#include <cstdio>

namespace quillonex::desktop::view {
namespace {

// A slider's value as the whole number it stands for.
long whole(float value) { return std::isfinite(value) ? std::lround(value) : 0; }

// The longest finite float takes 43 characters here with sign and terminator, so 48 hold it.
// Unlike in whole, NaN and infinity are printed and not turned into 0.
std::string one_decimal(float value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

}  // namespace

std::string live_bitrate_text(std::uint32_t bitrate_cell_kbps, std::uint32_t measured_kbps) {
  const std::uint32_t kbps = bitrate_cell_kbps != 0 ? bitrate_cell_kbps : measured_kbps;
  char text[64];
  // 2500 kbps gives 2.50; dividing by 1000.0 keeps the fraction that an integer division would
  // drop.
  std::snprintf(text, sizeof text, "Live Bitrate: %.2f Mbps", kbps / 1000.0);
  return text;
}

std::string flash_strength_text(float value, std::uint32_t maximum) {
  return "Flash Strength: " + std::to_string(whole(value)) + " / " + std::to_string(maximum);
}

std::string iso_text(float iso) { return "ISO: " + std::to_string(whole(iso)); }

std::string shutter_line(std::string_view shutter_text) { return "Shutter: " + std::string(shutter_text); }

// Halves round away from zero, so -0.5 gives -1 while 1.4 gives 1.
std::string ev_text(float ev_steps) { return "EV Compensation: " + std::to_string(whole(ev_steps)); }

std::string kelvin_text(float kelvin) { return "Kelvin: " + std::to_string(whole(kelvin)) + " K"; }

std::string focus_distance_text(float slider_diopters, float reported_diopters) {
  return "Distance: " + one_decimal(slider_diopters) + " D  |  Lens: " + one_decimal(reported_diopters) + " D";
}

std::string flash_label(const ActiveCameraState& mirror, bool compact) {
  if (compact) return {};
  return mirror.torch_enabled ? "Flash On" : "Flash";
}

std::string rotate_label(const ActiveCameraState& mirror, bool compact) {
  const std::string degrees = std::to_string(mirror.rotation_deg) + "°";
  return compact ? degrees : "Rot " + degrees;
}

std::string snapshot_label(bool compact) { return compact ? std::string() : std::string("Snapshot"); }

}  // namespace quillonex::desktop::view
