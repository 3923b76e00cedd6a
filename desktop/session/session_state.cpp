#include "desktop/session/session_state.h"

namespace quillonex::desktop {

std::string_view status_name(const SessionStatus& status) {
  struct Namer {
    std::string_view operator()(const StatusIdle&) const { return "idle"; }
    std::string_view operator()(const StatusConnecting& connecting) const {
      return connecting.reconnect_attempt > 0 ? "reconnecting" : "connecting";
    }
    std::string_view operator()(const StatusConnected&) const { return "connected"; }
    std::string_view operator()(const StatusFailed&) const { return "failed"; }
  };
  return std::visit(Namer{}, status);
}

StreamTelemetry default_telemetry() {
  StreamTelemetry telemetry;
  telemetry.actual_fps = 0;
  telemetry.bitrate_kbps = 0;
  telemetry.dropped_frames = 0;
  telemetry.battery_percent = 100;
  telemetry.is_charging = false;
  telemetry.thermal_celsius = 32.0f;
  telemetry.current_iso = 100;
  telemetry.current_exposure_ns = 16'666'666;
  telemetry.current_focus_diopters = 0.0f;
  telemetry.current_zoom = 1.0f;
  telemetry.wifi_rssi_dbm.reset();
  return telemetry;
}

void SessionState::reset() {
  status = StatusIdle{};
  status_detail = kReadyText;
  decoder_label = kReadyText;
  capabilities.reset();
  frame_sequence = 0;
  telemetry = default_telemetry();
  statistics = {};
  round_trip_ms.reset();
  virtual_camera_active = false;
  test_camera_active = false;
  test_camera_stopping = false;
  stop_progress = 0;
  browser_pairing.reset();
}

void SessionState::set_failed(std::string message) {
  status_detail = message;
  status = StatusFailed{std::move(message)};
  virtual_camera_active = false;
}

void SessionState::advance_session_identity() {
  ++session_identity;
  if (session_identity == 0) session_identity = 1;
}

}  // namespace quillonex::desktop
