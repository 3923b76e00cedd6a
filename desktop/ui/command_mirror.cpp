#include "desktop/ui/command_mirror.h"

#include <cmath>

namespace quillonex::ui {
namespace {

template <class... F>
struct Overloads : F... {
  using F::operator()...;
};
template <class... F>
Overloads(F...) -> Overloads<F...>;

}  // namespace

void mirror_command(const CameraCommand& command, ActiveCameraState& mirror) {
  std::visit(Overloads{
                 [&](const SwitchCamera& c) {
                   mirror.camera_id = c.camera_id;
                   mirror.physical_id = c.physical_id;
                 },
                 [&](const SetStreamProfile& c) {
                   mirror.width = c.width;
                   mirror.height = c.height;
                   mirror.fps = c.fps;
                   mirror.codec = c.codec;
                   mirror.bitrate_kbps = c.bitrate_kbps;
                 },
                 [&](const SetBitrate& c) { mirror.bitrate_kbps = c.bitrate_kbps; },
                 [&](const SetZoom& c) { mirror.zoom_ratio = c.ratio; },
                 [&](const SetExposureMode& c) { mirror.exposure_mode = c.mode; },
                 [&](const SetManualExposure& c) {
                   mirror.manual_iso = c.iso;
                   mirror.manual_exposure_ns = c.exposure_time_ns;
                 },
                 [&](const SetExposureCompensation& c) { mirror.ev_compensation = c.ev_steps; },
                 [&](const SetAeLock& c) { mirror.ae_lock = c.locked; },
                 [&](const SetFocusMode& c) { mirror.focus_mode = c.mode; },
                 [&](const SetManualFocus& c) { mirror.manual_focus_diopters = c.diopters; },
                 [&](const TapToFocus&) {},
                 [&](const SetWhiteBalance& c) {
                   mirror.white_balance_mode = c.mode;
                   if (c.kelvin) mirror.manual_kelvin = *c.kelvin;
                 },
                 [&](const SetAwbLock& c) { mirror.awb_lock = c.locked; },
                 [&](const SetStabilization& c) { mirror.stabilization = c.mode; },
                 [&](const SetTorch& c) {
                   mirror.torch_enabled = c.enabled;
                   mirror.torch_strength = c.strength;
                 },
                 [&](const SetHdr& c) { mirror.hdr_enabled = c.enabled; },
                 [&](const SetTransform& c) {
                   mirror.rotation_deg = c.rotation_deg;
                   mirror.mirror_horizontal = c.mirror_horizontal;
                   mirror.mirror_vertical = c.mirror_vertical;
                 },
                 [&](const SetAudioEnabled& c) { mirror.audio_enabled = c.enabled; },
                 [&](const RequestKeyframe&) {},
             },
             command);
}

bool command_is_finite(const CameraCommand& command) {
  if (const auto* zoom = std::get_if<SetZoom>(&command)) return std::isfinite(zoom->ratio);
  if (const auto* focus = std::get_if<SetManualFocus>(&command)) return std::isfinite(focus->diopters);
  if (const auto* tap = std::get_if<TapToFocus>(&command)) return std::isfinite(tap->norm_x) && std::isfinite(tap->norm_y);
  return true;
}

}  // namespace quillonex::ui
