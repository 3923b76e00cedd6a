/*
 * Applies one camera command to a settings record by visiting the command variant with an Applier,
 * which has an overload for each command type. Where a bound applies, the overload fits the
 * command's value to it first, then writes through assign, which reports whether the field
 * differed. The comparison therefore uses the bounded value: a zoom request clamped to the ratio
 * already stored counts as no change. Nothing is kept between calls, as state and bounds both
 * belong to the caller.
 */
#include "protocol/camera_state_rule.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace quillonex {
namespace {

template <class T>
bool assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}

// Whether any of the assignments changed its field. They are the arguments,
// so all of them run (a || chain would stop at the first change).
template <class... Changed>
bool any_of(Changed... changed) {
  return (false || ... || changed);
}

// Every field of one command, after the bounds.
class Applier {
 public:
  // Both references need to last only for one visit, so even the default bounds temporary of
  // apply_camera_command lives long enough.
  Applier(ActiveCameraState& state, const CameraCommandBounds& bounds) : state_(state), bounds_(bounds) {}

  bool operator()(const SwitchCamera& c) {
    // Tested before either write, so a refused switch leaves camera_id and physical_id as the pair
    // they were.
    if (bounds_.lens_exists && !bounds_.lens_exists(c.camera_id)) return false;
    return any_of(assign(state_.camera_id, c.camera_id), assign(state_.physical_id, c.physical_id));
  }
  bool operator()(const SetStreamProfile& c) {
    return any_of(assign(state_.width, c.width), assign(state_.height, c.height), assign(state_.fps, c.fps),
                  assign(state_.codec, c.codec), assign(state_.bitrate_kbps, c.bitrate_kbps));
  }
  bool operator()(const SetBitrate& c) { return assign(state_.bitrate_kbps, c.bitrate_kbps); }
  bool operator()(const SetZoom& c) {
    if (!bounds_.zoom) return assign(state_.zoom_ratio, c.ratio);
    // NaN compares false against both limits, so std::clamp would let it through into the state.
    if (std::isnan(c.ratio)) return false;
    const float low = bounds_.zoom->min;
    // std::clamp requires low <= high, hence the std::max: limits 1 to 8 turn a ratio of 10 into
    // 8, while reversed limits collapse to the minimum.
    return assign(state_.zoom_ratio, std::clamp(c.ratio, low, std::max(low, bounds_.zoom->max)));
  }
  bool operator()(const SetExposureMode& c) { return assign(state_.exposure_mode, c.mode); }
  bool operator()(const SetManualExposure& c) {
    // The && skips the write when the bound is off; otherwise the mode switches even if
    // sensitivity and time stay equal, and that alone reports a change.
    const bool mode = bounds_.manual_value_selects_mode && assign(state_.exposure_mode, ExposureMode::Manual);
    return any_of(mode, assign(state_.manual_iso, c.iso), assign(state_.manual_exposure_ns, c.exposure_time_ns));
  }
  bool operator()(const SetExposureCompensation& c) {
    if (!bounds_.ev_compensation) return assign(state_.ev_compensation, c.ev_steps);
    const std::int32_t low = bounds_.ev_compensation->min;
    return assign(state_.ev_compensation, std::clamp(c.ev_steps, low, std::max(low, bounds_.ev_compensation->max)));
  }
  bool operator()(const SetAeLock& c) { return assign(state_.ae_lock, c.locked); }
  bool operator()(const SetFocusMode& c) { return assign(state_.focus_mode, c.mode); }
  bool operator()(const SetManualFocus& c) {
    const bool mode = bounds_.manual_value_selects_mode && assign(state_.focus_mode, FocusMode::Manual);
    return any_of(mode, assign(state_.manual_focus_diopters, c.diopters));
  }
  bool operator()(const TapToFocus&) { return false; }
  bool operator()(const SetWhiteBalance& c) {
    bool changed = assign(state_.white_balance_mode, c.mode);
    // A command without kelvin keeps the stored value for later. The mode comes from the command
    // itself, so manual_value_selects_mode plays no part here.
    if (c.kelvin) changed |= assign(state_.manual_kelvin, *c.kelvin);
    return changed;
  }
  bool operator()(const SetAwbLock& c) { return assign(state_.awb_lock, c.locked); }
  bool operator()(const SetStabilization& c) { return assign(state_.stabilization, c.mode); }
  bool operator()(const SetTorch& c) {
    if (!bounds_.torch) return any_of(assign(state_.torch_enabled, c.enabled), assign(state_.torch_strength, c.strength));
    const bool available = bounds_.torch->available;
    // With a greatest strength of 5, a request for 9 stores 5, and does so even when the command
    // turns the torch off.
    return any_of(assign(state_.torch_enabled, available && c.enabled),
                  assign(state_.torch_strength, available ? std::min(c.strength, bounds_.torch->max_strength) : 0u));
  }
  bool operator()(const SetHdr& c) { return assign(state_.hdr_enabled, c.enabled); }
  bool operator()(const SetTransform& c) {
    // With wrapping, 450 is stored as 90. The conditional yields an int, hence the cast back to
    // the field's type.
    const auto rotation = static_cast<std::uint16_t>(bounds_.wrap_rotation ? c.rotation_deg % 360 : c.rotation_deg);
    return any_of(assign(state_.rotation_deg, rotation), assign(state_.mirror_horizontal, c.mirror_horizontal),
                  assign(state_.mirror_vertical, c.mirror_vertical));
  }
  bool operator()(const SetAudioEnabled& c) { return assign(state_.audio_enabled, c.enabled); }
  bool operator()(const RequestKeyframe&) { return false; }

 private:
  ActiveCameraState& state_;
  const CameraCommandBounds& bounds_;
};

}  // namespace

bool apply_camera_command(ActiveCameraState& state, const CameraCommand& command, const CameraCommandBounds& bounds) {
  // std::visit needs a call for every alternative, so a command added to the variant without an
  // overload in Applier does not compile.
  return std::visit(Applier(state, bounds), command);
}

}  // namespace quillonex
