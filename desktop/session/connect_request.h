// ConnectRequest: what the window (or the headless front end) hands to
// start_session — which way to reach the phone, plus the stream options every
// way shares. A plain value, built on the window thread and moved into the
// session task, which owns it for its whole life.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quillonex::desktop {

// The phone on a USB cable, through a forwarded loopback port.
struct UsbConnect {
  std::string device_serial;
  std::uint16_t local_port = 0;
  std::uint16_t phone_port = 0;
};

// The desktop connects to the phone's stream service ("IP:port" as typed).
struct WifiConnect {
  std::string address;
  std::string passphrase;
  bool wants_encryption = true;
};

// The desktop listens and the phone connects (Wi-Fi server mode).
struct WifiServerConnect {
  std::string passphrase;
  std::uint16_t port = 7878;
  bool wants_encryption = true;
};

// Both ends meet on a public relay under a room code.
struct PublicConnect {
  std::string relay_server;
  std::string room_code;
  std::string passphrase;
};

// The built-in simulated phone.
struct TestCameraConnect {};

// Any phone's browser: the receiver serves the camera page and its secure
// WebSocket on `port` until Stop, one phone at a time. With a USB serial the
// page is also offered to that phone at http://localhost:<port> through adb
// reverse (a secure context without a certificate), for the task's life.
struct BrowserConnect {
  std::uint16_t port = 8443;
  std::string usb_serial;  // empty: the LAN address alone
};

using ConnectKind =
    std::variant<UsbConnect, WifiConnect, WifiServerConnect, PublicConnect, TestCameraConnect, BrowserConnect>;

struct StreamOptions {
  std::uint32_t requested_fps = 30;  // the window always asks for 30
  bool stream_video = true;
  bool stream_audio = true;
};

struct ConnectRequest {
  ConnectKind kind;
  StreamOptions options;
  // "Reconnect automatically": a connection that is lost (not refused) is
  // tried again until the phone answers or the user stops; off, a lost
  // connection ends the session. Like the stream options it lives for the
  // process, never in a file.
  bool reconnect = false;
};

}  // namespace quillonex::desktop
