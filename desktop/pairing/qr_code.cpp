#include "desktop/pairing/qr_code.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <qrencode.h>

namespace quillonex::desktop {
namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

constexpr int kQuietZone = 2;

}  // namespace

Result<QrCode, std::string> make_qr_code(std::string_view text) {
  const std::string terminated(text);
  // Version 0: the smallest that holds the text; case-sensitive byte mode
  // (the token is lowercase hex, the address may hold any letters).
  std::unique_ptr<QRcode, QrFree> encoded(QRcode_encodeString8bit(terminated.c_str(), 0, QR_ECLEVEL_M));
  if (!encoded) return unexpected("QR code: " + std::string(std::strerror(errno)));
  QrCode code;
  code.size = encoded->width;
  code.dark.resize(static_cast<std::size_t>(code.size * code.size));
  for (std::size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = encoded->data[i] & 1;  // bit 0: dark
  return code;
}

std::string qr_code_text(const QrCode& code) {
  // Light is drawn (a block), dark is left as the background.
  const auto light = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= code.size || y >= code.size) return true;  // the quiet zone
    return !code.is_dark(x, y);
  };
  std::string text;
  for (int y = -kQuietZone; y < code.size + kQuietZone; y += 2) {
    for (int x = -kQuietZone; x < code.size + kQuietZone; ++x) {
      const bool top = light(x, y);
      const bool bottom = light(x, y + 1);
      text += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    text += '\n';
  }
  return text;
}

}  // namespace quillonex::desktop
