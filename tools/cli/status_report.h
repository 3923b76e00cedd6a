// What the headless front end prints: one line per status change and one per
// second of statistics, as text or as JSON objects (one per line), built from
// a SessionState snapshot. Pure; main.cpp decides when to print.
#pragma once

#include <string>
#include <string_view>

#include "desktop/session/session_state.h"

namespace quillonex::cli {

enum class ReportKind { Status, Stats };

std::string report_line(ReportKind kind, const desktop::SessionState& state, bool json);

// What the user needs to pair a phone's browser: the address, the USB
// address, the certificate's fingerprints and (as text) the QR code; as one
// JSON object in JSON mode (without the QR code).
std::string pairing_report(const desktop::BrowserPairing& pairing, bool json);

// Whether `now` differs from `before` in what a status line shows.
bool status_changed(const desktop::SessionState& before, const desktop::SessionState& now);

}  // namespace quillonex::cli
