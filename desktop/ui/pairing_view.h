// The phone browser's pairing as the Connect dialog shows it while the
// page's server runs: the QR code of the address to open, the address
// itself (with Copy), and on the LAN the certificate's fingerprint with the
// one line on the browser's warning; over USB the localhost address, which
// needs no certificate.
//
// Drawn each frame from the session's BrowserPairing (read-only, shared with
// the session, never changed once published); holds no state. Main thread
// only.
#pragma once

#include "desktop/pairing/browser_pairing.h"
#include "desktop/ui/widgets.h"

namespace quillonex::desktop::ui {

// Which address of the pairing the user is asked to open.
enum class PairingRoute { Lan, Usb };

// `qr_max_side`: the most the code (quiet zone included) may take.
void draw_browser_pairing(Kit& kit, const desktop::BrowserPairing& pairing, PairingRoute route, float qr_max_side);

// The code centred in the available width, whole-pixel modules on a light
// square with its quiet zone; nothing when it does not fit.
void draw_qr_code(Kit& kit, const desktop::QrCode& code, float max_side);

}  // namespace quillonex::desktop::ui
