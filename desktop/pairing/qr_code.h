// The QR code of the browser phone's address, as the window draws it and
// the headless front end prints it: a square of modules, dark or light, made
// by libqrencode (byte mode, error correction M: readable from a screen at
// an angle). Pure values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillonex::desktop {

struct QrCode {
  int size = 0;                      // modules per side, without the quiet zone
  std::vector<std::uint8_t> dark;    // size * size, row by row: 1 = dark module

  bool is_dark(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)] != 0; }
};

// The code of `text`, or why it could not be made (too long for any version).
Result<QrCode, std::string> make_qr_code(std::string_view text);

// The code as lines of text for a terminal, two module rows per line with
// the half-block characters, and a 2-module quiet zone. Dark modules are
// drawn as the terminal's background and light ones as blocks, which makes
// a readable code on the usual dark terminal.
std::string qr_code_text(const QrCode& code);

}  // namespace quillonex::desktop
