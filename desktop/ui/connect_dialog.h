// The Connect dialog: mode selector, the rows of each mode, the stream check
// boxes, the attempt's state and Start / Start Server; and the USB phone list
// behind the USB rows, fetched without blocking a frame. While the phone
// browser's server runs (Phone Browser mode, or USB with the phone's
// browser), the dialog shows its pairing (pairing_view.h) and Stop Server.
//
// Owns the connection form, the open flag and the listing under way. Member
// of DesktopApp, main thread only; the listing's answer is produced on
// another thread and taken here when it is ready.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/ui/layout_rules.h"
#include "desktop/ui/panel.h"

namespace quillonex::desktop::ui {

// A phone that announced itself on the LAN.
struct FoundPhone {
  std::string device_name;
  std::string ip_address;
  std::uint16_t stream_port = kDefaultStreamPort;
};

// A phone on a USB cable as the debug bridge lists it.
struct UsbPhoneEntry {
  std::string serial;
  std::string model;
};

// The answer of one listing: the phones, or the text shown as the USB status.
using UsbListing = Result<std::vector<UsbPhoneEntry>, std::string>;

// The connection form of the Connect dialog.
struct ConnectForm {
  ConnectMode mode = ConnectMode::Wifi;
  std::string device_address = "192.168.0.100";
  std::string port = "7878";
  std::vector<UsbPhoneEntry> usb_phones;
  std::string usb_serial;
  std::string usb_status;
  std::string pc_address;
  std::string relay_server = "127.0.0.1:" + std::to_string(7890);
  std::string room_code;
  std::string passphrase;
  std::string browser_port = std::to_string(kDefaultBrowserPort);  // the phone browser's page
  bool usb_browser = false;  // USB: the camera page in the phone's browser instead of the app
};

class ConnectDialog : Panel {
 public:
  // Fills the PC address and room code and starts the first USB listing.
  explicit ConnectDialog(const PanelContext& context);

  // Takes the answer of a listing that has arrived; every frame, first.
  void poll_usb_listing();
  void draw(const SessionView& session);

  // True when the form asks for the phone browser's server (Phone Browser,
  // or USB with the phone's browser).
  bool serves_browser() const;

  // Starts a listing unless one is under way; its answer replaces the list
  // on the first frame after it arrives.
  void refresh_usb_phones() { begin_usb_listing(false); }
  bool usb_listing_pending() const { return usb_listing_.valid(); }

  bool& open() { return open_; }
  bool open() const { return open_; }
  ConnectForm& form() { return form_; }
  const ConnectForm& form() const { return form_; }

 private:
  void draw_contents(const SessionView& session);
  void draw_mode_rows(const SessionView& session);
  void draw_usb_rows();
  void draw_browser_rows();
  // The pairing of a running phone-browser server, when this mode started it.
  void draw_running_pairing(const SessionView& session);
  void draw_action_button(const SessionView& session);
  void form_label(const char* label);
  void begin_usb_listing(bool at_start_up);
  void apply_usb_listing(UsbListing listed);

  ConnectForm form_;
  bool open_ = false;
  std::future<UsbListing> usb_listing_;  // valid while a listing is under way
  bool usb_listing_at_start_up_ = false;
  float last_height_ = 0;  // of the form in the last frame drawn
};

}  // namespace quillonex::desktop::ui
