// BrowserPairing: what the user needs to pair a phone's browser with a
// running browser-phone server: the address to open (its fragment carries
// the pairing token), the certificate's fingerprint to compare with the
// browser's warning, and the address as a QR code. Made by the session when
// its server starts and kept in SessionState while it runs (shared, never
// changed, so the window's copy of the record stays cheap).
#pragma once

#include <cstdint>
#include <string>

#include "desktop/pairing/qr_code.h"

namespace quillonex::desktop {

struct BrowserPairing {
  std::string address;             // https://<LAN address>:<port>/#<token>
  std::string local_address;       // http://localhost:<port>/#<token> (USB through adb reverse)
  std::uint16_t port = 0;
  std::string fingerprint_sha256;  // "AB:CD:..."
  std::string spki_sha256_base64;  // the public key's hash (browsers' test switches take it)
  QrCode qr;                       // of `address`
  std::string usb_serial;          // non-empty: `local_address` reaches this phone through adb reverse
  QrCode local_qr;                 // of `local_address`, made when `usb_serial` is set
};

// The two addresses for `lan_address`, `port` and `token`.
std::string browser_address(std::string_view lan_address, std::uint16_t port, std::string_view token);
std::string browser_local_address(std::uint16_t port, std::string_view token);

}  // namespace quillonex::desktop
