// The phone browser's pairing: its QR code, address, fingerprint and notes.
#include "desktop/ui/pairing_view.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace quillonex::desktop::ui {
namespace {

constexpr ImU32 kQrLight = color::kWhite;
constexpr ImU32 kQrDark = rgb(0x000000);

// Monospace text wrapped inside a deep box `width` wide (10 x 6 margins),
// so a long address or fingerprint breaks anywhere instead of running out.
void boxed_mono_text(Kit& kit, std::string_view text, float width, ImU32 text_color) {
  const TextSize size = TextSize::Mono13_5;
  ImFont* font = kit.fonts().get(size) ? kit.fonts().get(size) : ImGui::GetFont();
  const float wrap = std::max(width - 20, 40.0f);
  const ImVec2 text_size = font->CalcTextSizeA(pixel_size(size), FLT_MAX, wrap, text.data(), text.data() + text.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = std::max(text_size.y + 12, 34.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), color::kDeep, 5);
  draw->AddText(font, pixel_size(size), ImVec2(at.x + 10, at.y + (height - text_size.y) / 2), text_color, text.data(),
                text.data() + text.size(), wrap);
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

void draw_qr_code(Kit& kit, const desktop::QrCode& code, float max_side) {
  const float available = ImGui::GetContentRegionAvail().x;
  const QrLayout layout = qr_layout(code.size, std::min(max_side, available));
  if (layout.module_pixels == 0) return;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // Whole pixels: a module edge between two screen pixels would blur.
  const ImVec2 at(std::floor(cursor.x + (available - layout.side) / 2), std::floor(cursor.y));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + layout.side, at.y + layout.side), kQrLight);
  const float module = static_cast<float>(layout.module_pixels);
  const float origin_x = at.x + module * kQrQuietModules;
  const float origin_y = at.y + module * kQrQuietModules;
  for (int y = 0; y < code.size; ++y) {
    // One rectangle per run of dark modules along the row.
    for (int x = 0; x < code.size;) {
      if (!code.is_dark(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < code.size && code.is_dark(end, y)) ++end;
      draw->AddRectFilled(ImVec2(origin_x + module * x, origin_y + module * y),
                          ImVec2(origin_x + module * end, origin_y + module * (y + 1)), kQrDark);
      x = end;
    }
  }
  ImGui::Dummy(ImVec2(available, layout.side));
  kit.note("##pairing-qr", at, ImVec2(at.x + layout.side, at.y + layout.side));
}

void draw_browser_pairing(Kit& kit, const desktop::BrowserPairing& pairing, PairingRoute route, float qr_max_side) {
  const bool usb = route == PairingRoute::Usb;
  const std::string& address = usb ? pairing.local_address : pairing.address;
  draw_qr_code(kit, usb ? pairing.local_qr : pairing.qr, qr_max_side);

  kit.text(usb ? "Scan it with the phone on the cable, or open in its browser:"
               : "Scan it with the phone, or open in its browser:",
           TextSize::Note13_5, color::kSecondaryText);
  const float copy_width = 72;
  boxed_mono_text(kit, address, ImGui::GetContentRegionAvail().x - copy_width - 8, color::kWhite);
  ImGui::SameLine(0, 8);
  if (kit.button("##copy-address", "Copy", ImVec2(copy_width, 34), kDarkButton)) {
    ImGui::SetClipboardText(address.c_str());
  }

  if (usb) {
    kit.wrapped_text("Over USB the page needs no certificate: the browser shows no warning.", TextSize::Note13_5,
                     color::kMutedText);
    return;
  }
  kit.text("Certificate fingerprint (SHA-256):", TextSize::Note13_5, color::kSecondaryText);
  boxed_mono_text(kit, pairing.fingerprint_sha256, ImGui::GetContentRegionAvail().x, color::kSecondaryText);
  kit.wrapped_text("The browser warns once that the connection is not private: compare the fingerprint, then "
                   "proceed.",
                   TextSize::Note13_5, color::kMutedText);
}

}  // namespace quillonex::desktop::ui
