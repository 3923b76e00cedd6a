// The Connect dialog: its frame, its rows and the USB phone list.
#include "desktop/ui/connect_dialog.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "desktop/ui/desktop_app.h"
#include "desktop/ui/pairing_view.h"

namespace quillonex::desktop::ui {
namespace {

constexpr float kLabelWidth = 104;
constexpr float kRowHeight = 34;
constexpr std::array<const char*, kConnectModeCount> kModes{"Wi-Fi", "USB", "Wi-Fi S", "Public", "Browser"};
// What the rest of the dialog needs below the QR code, so the code shrinks
// in a low window (down to 164 px, 4 px modules for most addresses: still
// easy for a phone to read off a laptop screen; below that the form scrolls).
constexpr float kHeightBelowQr = 380;

float field_width() { return std::max(ImGui::GetContentRegionAvail().x - 112, 200.0f); }

std::string usb_entry_text(const UsbPhoneEntry& phone) {
  const std::string model = phone.model.empty() ? std::string("Android phone") : phone.model;
  return model + " (" + phone.serial + ")";
}

}  // namespace

ConnectDialog::ConnectDialog(const PanelContext& context) : Panel(context) {
  form_.pc_address = services_.local_lan_ip().value_or("127.0.0.1");
  if (services_.generate_room_code) form_.room_code = services_.generate_room_code();
  begin_usb_listing(true);
}

void ConnectDialog::draw(const SessionView& session) {
  if (!open_) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float width = std::clamp(viewport->Size.x - 32, 360.0f, 464.0f);
  // Within the window below its top bar (12 px apart at both ends). A taller
  // form (the phone browser's pairing in a low window) scrolls; the toolkit
  // would otherwise keep a scroll bar's track even while all of it fits.
  const float max_height = viewport->Size.y - kTopBarHeight - 24;
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, max_height));
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + 16, viewport->Pos.y + kTopBarHeight + 12), ImGuiCond_Appearing);
  push_dialog_frame();
  bool open = true;
  WithFont font(kit_.fonts(), TextSize::Body14_5);
  ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
  if (last_height_ <= max_height) flags |= ImGuiWindowFlags_NoScrollbar;
  if (ImGui::Begin("Connect", &open, flags)) {
    draw_contents(session);
    // What the whole form took, title and margins included, as the next frame's guide.
    last_height_ = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + ImGui::GetStyle().WindowPadding.y;
  }
  ImGui::End();
  pop_dialog_frame();
  if (!open) open_ = false;
}

// The label column: 104 x 34 with the label centred vertically.
void ConnectDialog::form_label(const char* label) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = kit_.measure(label, TextSize::Body14_5);
  kit_.text_at(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (kRowHeight - size.y) / 2), label, TextSize::Body14_5,
               color::kSecondaryText);
  ImGui::Dummy(ImVec2(kLabelWidth, kRowHeight));
  ImGui::SameLine(0, 8);
}

void ConnectDialog::draw_contents(const SessionView& session) {
  const float available = ImGui::GetContentRegionAvail().x;
  int mode = static_cast<int>(form_.mode);
  const float mode_width = mode_button_width(available, kConnectModeCount);
  if (kit_.segmented_row("##modes", kModes, mode, mode_width, kRowHeight)) form_.mode = static_cast<ConnectMode>(mode);

  ImGui::Dummy(ImVec2(0, 4 - 8));
  const ImVec2 line = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(line, ImVec2(line.x + available, line.y + 1), color::kSeparator);
  ImGui::Dummy(ImVec2(0, 4 - 8 + 1));

  draw_mode_rows(session);
  draw_running_pairing(session);

  form_label("Stream:");
  {
    const float row_top = ImGui::GetCursorPosY();
    const float box_height = pixel_size(TextSize::Body14_5) + 6;  // the check box's frame
    ImGui::SetCursorPosY(row_top + (kRowHeight - box_height) / 2);
    kit_.checkbox("Video", shared_.stream.stream_video);
    ImGui::SameLine(0, 18);
    ImGui::SetCursorPosY(row_top + (kRowHeight - box_height) / 2);
    kit_.checkbox("Audio", shared_.stream.stream_audio);
  }
  // Under the stream options, in their column: a lost connection is tried
  // again instead of ending the session.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kLabelWidth + 8);
  kit_.checkbox("Reconnect automatically", shared_.reconnect);

  if (const auto* connecting = std::get_if<desktop::StatusConnecting>(&session.state.status)) {
    kit_.wrapped_text(connecting->message, TextSize::Value14, color::kAmber);
  } else if (const auto* failed = std::get_if<desktop::StatusFailed>(&session.state.status)) {
    kit_.wrapped_text(failed->message, TextSize::Value14, color::kAccent);
  }

  draw_action_button(session);
}

bool ConnectDialog::serves_browser() const {
  return form_.mode == ConnectMode::Browser ||
         (form_.mode == ConnectMode::Usb && form_.usb_browser && !form_.usb_phones.empty());
}

namespace {

// The address the running server's pairing offers in this form's mode, if
// this mode started it: the LAN one in Phone Browser mode, the localhost one
// in USB mode when the server reverses it over the cable.
std::optional<PairingRoute> pairing_route(const ConnectForm& form, const SessionView& session) {
  const auto& pairing = session.state.browser_pairing;
  if (!pairing || !is_active(session.status)) return std::nullopt;
  if (form.mode == ConnectMode::Browser) return PairingRoute::Lan;
  if (form.mode == ConnectMode::Usb && form.usb_browser && !pairing->usb_serial.empty()) return PairingRoute::Usb;
  return std::nullopt;
}

}  // namespace

void ConnectDialog::draw_running_pairing(const SessionView& session) {
  const auto route = pairing_route(form_, session);
  if (!route) return;
  const float room = ImGui::GetMainViewport()->Size.y - kTopBarHeight - 12 - kHeightBelowQr;
  draw_browser_pairing(kit_, *session.state.browser_pairing, *route, std::clamp(room, 164.0f, 240.0f));
}

// Start (or Start Server); while this mode's phone-browser server runs, Stop
// Server instead: starting again would make a new token and void the code
// the phone may be scanning.
void ConnectDialog::draw_action_button(const SessionView& session) {
  ImGui::Dummy(ImVec2(0, 4 - 8));
  if (pairing_route(form_, session)) {
    if (kit_.button("##stop-server", "Stop Server", ImVec2(166, 36), kRedButton)) actions_.stop_session();
    return;
  }
  const bool enabled = start_enabled(form_.mode, {form_.device_address, form_.usb_serial, form_.relay_server,
                                                  form_.room_code});
  const bool server = form_.mode == ConnectMode::WifiServer || serves_browser();
  if (kit_.button("##start", server ? "Start Server" : "Start", ImVec2(166, 36), kRedButton, Icon::None, enabled)) {
    actions_.start_connection();
  }
}

void ConnectDialog::draw_mode_rows(const SessionView& session) {
  const float field = field_width();
  switch (form_.mode) {
    case ConnectMode::Wifi: {
      const auto phones = services_.list_discovered();
      for (std::size_t index = 0; index < phones.size(); ++index) {
        ImGui::PushID(static_cast<int>(index));
        const std::string text = "Found: " + phones[index].device_name + " (" + phones[index].ip_address + ")";
        if (kit_.button("##found", text, ImVec2(0, kRowHeight), kDarkButton)) {
          form_.device_address = phones[index].ip_address;
          form_.port = std::to_string(phones[index].stream_port);
        }
        ImGui::PopID();
      }
      form_label("Device IP:");
      kit_.text_field("##device-ip", form_.device_address, std::max(field - 80, 110.0f));
      ImGui::SameLine(0, 8);
      if (kit_.button("##scan", "Scan", ImVec2(72, kRowHeight), kDarkButton)) {
        const auto scanned = services_.list_discovered();
        if (!scanned.empty()) {
          form_.device_address = scanned.front().ip_address;
          form_.port = std::to_string(scanned.front().stream_port);
        }
      }
      form_label("Port:");
      kit_.text_field("##port", form_.port, field);
      break;
    }
    case ConnectMode::Usb: draw_usb_rows(); break;
    case ConnectMode::Browser:
      if (!session.state.browser_pairing) draw_browser_rows();  // the running pairing takes their place
      break;
    case ConnectMode::WifiServer: {
      form_label("PC IP:");
      {
        // Read-only box: 20 px of text height inside 10 x 6 margins.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float box_width = std::max(field - 22, 90.0f) + 20;
        const float box_height = 20 + 12;
        const float top = at.y + (kRowHeight - box_height) / 2;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(ImVec2(at.x, top), ImVec2(at.x + box_width, top + box_height), color::kDeep, 5);
        const ImVec2 size = kit_.measure(form_.pc_address, TextSize::Body14_5);
        kit_.text_at(draw, ImVec2(at.x + 10, top + (box_height - size.y) / 2), form_.pc_address, TextSize::Body14_5,
                     color::kWhite);
        ImGui::Dummy(ImVec2(box_width, kRowHeight));
      }
      form_label("Port:");
      kit_.text_field("##port", form_.port, field);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kLabelWidth + 8);
      kit_.text("On phone: Menu -> Wi-Fi S and enter PC IP", TextSize::Note13_5, color::kMutedText);
      break;
    }
    case ConnectMode::Public: {
      form_label("Relay Server:");
      kit_.text_field("##relay", form_.relay_server, field);
      form_label("Room Code:");
      kit_.text_field("##room", form_.room_code, std::max(field - 90, 100.0f));
      ImGui::SameLine(0, 8);
      if (kit_.button("##random", "Random", ImVec2(82, kRowHeight), kDarkButton) && services_.generate_room_code) {
        form_.room_code = services_.generate_room_code();
      }
      form_label("Passphrase:");
      kit_.text_field("##passphrase", form_.passphrase, field, true);
      break;
    }
  }
}

void ConnectDialog::draw_usb_rows() {
  const float field = field_width();
  form_label("USB Phone:");
  std::vector<std::string> entries;
  int selected = -1;
  for (std::size_t index = 0; index < form_.usb_phones.size(); ++index) {
    entries.push_back(usb_entry_text(form_.usb_phones[index]));
    if (form_.usb_phones[index].serial == form_.usb_serial) selected = static_cast<int>(index);
  }
  const std::string shown = selected >= 0 ? entries[static_cast<std::size_t>(selected)] : "Select phone...";
  const int chosen = kit_.drop_down("##usb-phone", shown, entries, selected, std::max(field - 90, 100.0f));
  if (chosen >= 0) form_.usb_serial = form_.usb_phones[static_cast<std::size_t>(chosen)].serial;
  ImGui::SameLine(0, 8);
  if (kit_.button("##usb-refresh", "Refresh", ImVec2(82, kRowHeight), kDarkButton)) refresh_usb_phones();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kLabelWidth + 8);
  kit_.wrapped_text(form_.usb_status, TextSize::Note13_5, color::kMutedText);
  // Where a phone is listed, the camera page over the cable is offered too:
  // http://localhost on the phone needs no certificate.
  if (!form_.usb_phones.empty()) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kLabelWidth + 8);
    kit_.checkbox("Phone's browser, no app (adb reverse)", form_.usb_browser);
  }
  form_label("Port:");
  if (serves_browser()) {
    kit_.text_field("##browser-port", form_.browser_port, field);
  } else {
    kit_.text_field("##port", form_.port, field);
  }
}

void ConnectDialog::draw_browser_rows() {
  form_label("Port:");
  kit_.text_field("##browser-port", form_.browser_port, field_width());
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kLabelWidth + 8);
  kit_.wrapped_text("Any phone, no app: its browser opens this PC's camera page.", TextSize::Note13_5,
                    color::kMutedText);
}

// ---- the USB phone list ----------------------------------------------------------------

// The tool may take seconds (or hang until its time limit), so the listing
// runs elsewhere and the status says so meanwhile; the list and selection
// stay as they were until the answer arrives.
void ConnectDialog::begin_usb_listing(bool at_start_up) {
  if (!services_.list_usb_phones || usb_listing_.valid()) return;
  usb_listing_ = services_.list_usb_phones();
  usb_listing_at_start_up_ = at_start_up;
  form_.usb_status = "Looking for USB phones...";
}

void ConnectDialog::poll_usb_listing() {
  if (!usb_listing_.valid() || usb_listing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  apply_usb_listing(usb_listing_.get());  // leaves the future empty: no listing under way
}

void ConnectDialog::apply_usb_listing(UsbListing listed) {
  if (!listed) {
    form_.usb_phones.clear();
    form_.usb_serial.clear();
    form_.usb_status = listed.error();
    return;
  }
  if (listed->empty()) {
    form_.usb_status = usb_listing_at_start_up_ ? "No USB phone detected (enable USB Debugging)"
                                                : "No USB phone detected";
  } else {
    form_.usb_status = std::to_string(listed->size()) + " USB phone(s) ready";
  }
  const bool still_listed = std::any_of(listed->begin(), listed->end(),
                                        [&](const UsbPhoneEntry& phone) { return phone.serial == form_.usb_serial; });
  if (!still_listed) form_.usb_serial = listed->empty() ? std::string() : listed->front().serial;
  form_.usb_phones = std::move(*listed);
}

}  // namespace quillonex::desktop::ui
