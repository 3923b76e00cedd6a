// The texts the camera controls show, filled from the values of
// camera_controls.h: value lines above sliders, toolbar labels and hover
// texts. Kept here so that every text is written once, exactly.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/capabilities.h"

namespace quillonex::desktop::view {

// "Live Bitrate: {:.2} Mbps": the bitrate cell, or the measured bitrate while the cell is 0.
std::string live_bitrate_text(std::uint32_t bitrate_cell_kbps, std::uint32_t measured_kbps);
// "Flash Strength: {} / {}"
std::string flash_strength_text(float value, std::uint32_t maximum);
// "ISO: {}"
std::string iso_text(float iso);
// "Shutter: {}" with the shutter text ("1/{}s")
std::string shutter_line(std::string_view shutter_text);
// "EV Compensation: {}"
std::string ev_text(float ev_steps);
// "Kelvin: {} K"
std::string kelvin_text(float kelvin);
// "Distance: {:.1} D  |  Lens: {:.1} D": the slider's value and the phone's reported focus distance.
std::string focus_distance_text(float slider_diopters, float reported_diopters);

inline constexpr std::string_view kFixedFocusNote = "Selected lens is fixed-focus (switch to Back camera)";
inline constexpr std::string_view kFpsWarning = "Warning: Only select devices support this FPS.";
inline constexpr std::string_view kCodecWarning = "Warning: Selected codec may not be supported by this device/PC.";
inline constexpr std::string_view kNoLensesText = "Connect phone or click Test Camera to scan hardware lenses";

// Toolbar labels; compact toolbars show icons only (an empty label).
std::string flash_label(const ActiveCameraState& mirror, bool compact);   // "Flash On" / "Flash"
std::string rotate_label(const ActiveCameraState& mirror, bool compact);  // "Rot {}°" / "{}°"
std::string snapshot_label(bool compact);                                 // "Snapshot"

inline constexpr std::string_view kZoomOutHover = "Zoom Out";
inline constexpr std::string_view kZoomInHover = "Zoom In";
inline constexpr std::string_view kFlashHover = "Flash";
inline constexpr std::string_view kAutoFocusHover = "Auto Focus";
inline constexpr std::string_view kFlipHover = "Flip Horizontal";
inline constexpr std::string_view kRotateHover = "Rotate 90°";
inline constexpr std::string_view kSnapshotHover = "Save Snapshot";

}  // namespace quillonex::desktop::view
