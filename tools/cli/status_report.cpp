/*
 * Turns a SessionState snapshot or a BrowserPairing into output for the command line, and keeps
 * nothing between calls. report_line picks the builder by its json argument: report_json collects
 * an object that is then written on one line, report_text joins a readable line. Figures that may
 * be unknown pass through json_of or text_of, so that a missing value shows as null or "unknown"
 * and not as a measured zero. status_changed compares two snapshots for a caller that prints a
 * status only when it is new.
 */
#include "status_report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "desktop/pairing/qr_code.h"

namespace quillonex::cli {
namespace {

// A figure that may be unknown: null in JSON.
template <class T>
nlohmann::ordered_json json_of(const std::optional<T>& value) {
  // Both arms name the JSON type because a conditional expression needs one common type, which T
  // and nullptr do not give.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A figure that may be unknown, for the text line.
std::string text_of(const std::optional<float>& value, const char* unit) {
  if (!value) return "unknown";
  char buffer[32];
  // One decimal is kept: 12.34 with the unit "ms" gives "12.3 ms". The size passed bounds the
  // write, so a longer result is cut.
  std::snprintf(buffer, sizeof buffer, "%.1f %s", static_cast<double>(*value), unit);
  return buffer;
}

// Both kinds carry the statistics and differ only in "type". The ordered object writes its keys in
// the order assigned here.
nlohmann::ordered_json report_json(ReportKind kind, const desktop::SessionState& state) {
  nlohmann::ordered_json line;
  line["type"] = kind == ReportKind::Status ? "status" : "stats";
  line["status"] = desktop::status_name(state.status);
  line["detail"] = state.status_detail;
  // These three keys exist only while connected, so a reader of the lines must accept their
  // absence.
  if (const auto* connected = std::get_if<desktop::StatusConnected>(&state.status)) {
    line["peer"] = connected->peer_name;
    line["path"] = connected->path_label;
    line["encrypted"] = connected->encrypted;
  }
  // Attempt 0 leaves the key out; attempt 2 adds "attempt": 2.
  if (const auto* connecting = std::get_if<desktop::StatusConnecting>(&state.status);
      connecting && connecting->reconnect_attempt > 0) {
    line["attempt"] = connecting->reconnect_attempt;
  }
  line["decoder"] = state.decoder_label;
  line["received_fps"] = state.statistics.received_fps;
  line["presented_fps"] = state.statistics.presented_fps;
  line["kbps"] = state.statistics.bitrate_kbps;
  line["decode_ms"] = state.statistics.decode_ms;
  line["decode_errors"] = state.statistics.decode_errors;
  line["dropped_late"] = state.statistics.dropped_frames;
  line["picture_age_ms"] = json_of(state.statistics.picture_age_ms);
  line["bitrate_lowered_kbps"] = json_of(state.statistics.bitrate_lowered_to_kbps);
  line["sent_kbps"] = json_of(state.statistics.sent_kbps);
  line["freeze_ms"] = state.statistics.freeze_ms;
  line["rtt_ms"] = json_of(state.round_trip_ms);
  line["frame_sequence"] = state.frame_sequence;
  line["virtual_camera_active"] = state.virtual_camera_active;
  return line;
}

std::string report_text(ReportKind kind, const desktop::SessionState& state) {
  char buffer[256];
  if (kind == ReportKind::Status) {
    return std::string("status: ") + std::string(desktop::status_name(state.status)) + ": " + state.status_detail;
  }
  std::snprintf(buffer, sizeof buffer, "stats: received %.1f fps, presented %.1f fps, %u kbps, ",
                static_cast<double>(state.statistics.received_fps), static_cast<double>(state.statistics.presented_fps),
                state.statistics.bitrate_kbps);
  // Copied out now, because the same buffer is overwritten for the second half of the line.
  std::string text = buffer;
  text += "rtt " + text_of(state.round_trip_ms, "ms");
  std::snprintf(buffer, sizeof buffer, ", frames %llu, dropped late %llu, picture age ",
                static_cast<unsigned long long>(state.frame_sequence),
                static_cast<unsigned long long>(state.statistics.dropped_frames));
  text += buffer + text_of(state.statistics.picture_age_ms, "ms");
  text += ", virtual camera ";
  text += state.virtual_camera_active ? "on" : "off";
  return text + ", decoder " + state.decoder_label;
}

}  // namespace

std::string pairing_report(const desktop::BrowserPairing& pairing, bool json) {
  if (json) {
    nlohmann::ordered_json line;
    line["type"] = "browser";
    line["address"] = pairing.address;
    line["usb_address"] = pairing.local_address;
    line["port"] = pairing.port;
    line["fingerprint_sha256"] = pairing.fingerprint_sha256;
    line["spki_sha256"] = pairing.spki_sha256_base64;
    if (!pairing.usb_serial.empty()) line["usb_serial"] = pairing.usb_serial;
    return line.dump();
  }
  std::string text = "Open on the phone: " + pairing.address + "\n";
  if (pairing.usb_serial.empty()) {
    text += "Over USB (adb reverse tcp:" + std::to_string(pairing.port) + " tcp:" + std::to_string(pairing.port) +
            "): " + pairing.local_address + "\n";
  } else {
    text += "On the phone on the USB cable (" + pairing.usb_serial + ", adb reverse): " + pairing.local_address + "\n";
  }
  text += "Certificate fingerprint (SHA-256): " + pairing.fingerprint_sha256 + "\n";
  text += "The browser warns once that the connection is not private: compare the fingerprint, then proceed.\n";
  // The choice follows the USB serial, as the address line above does: local_qr with a serial, qr
  // without one. A size of 0 omits the code, and the addresses are still printed.
  const desktop::QrCode& qr = pairing.usb_serial.empty() ? pairing.qr : pairing.local_qr;
  if (qr.size > 0) text += desktop::qr_code_text(qr);
  return text;
}

// The indent of -1 keeps the JSON object on one line, and line breaks inside strings are escaped,
// so each record stays one line.
std::string report_line(ReportKind kind, const desktop::SessionState& state, bool json) {
  // Replace, not throw, on invalid UTF-8 in texts that came from the phone.
  return json ? report_json(kind, state).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              : report_text(kind, state);
}

// Statistics and the decoder label are not compared: they would otherwise trigger a status line at
// nearly every poll.
bool status_changed(const desktop::SessionState& before, const desktop::SessionState& now) {
  return before.status != now.status || before.status_detail != now.status_detail;
}

}  // namespace quillonex::cli
