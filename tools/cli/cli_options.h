// The headless front end's command line, turned into a connect request and
// the settings of the run:
//
//   quillonex_cli wifi ADDRESS[:PORT] [PASSPHRASE] [--no-e2ee]
//   quillonex_cli server [--port P] [PASSPHRASE] [--no-e2ee]
//   quillonex_cli browser [--port P] [--usb SERIAL]
//                                            (prints the address, fingerprint and QR code first;
//                                             --usb: also http://localhost:P on that phone, adb reverse)
//   PASSPHRASE: --passphrase P | --passphrase-file PATH | --passphrase-stdin
//               (else $QUILLONEX_PASSPHRASE; see passphrase_source.h)
//   quillonex_cli usb [SERIAL] [--port P]    (default: the first phone in state "device")
//   quillonex_cli discover [--port P]        (listens --seconds, default 3, then lists the phones)
//   quillonex_cli usb-list
//   quillonex_cli test-camera [--fps N]
//   quillonex_cli public RELAY ROOM [PASSPHRASE]
//   common: --no-video --no-audio --no-vcam --seconds N --json --commands-stdin
//           --section NAME --event NAME (shared frame names, for tests)
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "desktop/session/connect_request.h"
#include "desktop/publish/frame_publisher.h"

namespace quillonex::cli {

// What the run does: a session, or one of the listings.
enum class CliMode { Session, Discover, UsbList };

struct CliSettings {
  CliMode mode = CliMode::Session;
  desktop::ConnectRequest request;  // usb without SERIAL: an empty device_serial, chosen at run time
  std::uint16_t discovery_port = 7879;
  bool virtual_camera_output = true;
  bool system_camera = true;  // the PipeWire camera and microphone beside the section (Linux)
  double seconds = 0;  // 0: until stopped
  bool json = false;
  bool commands_stdin = false;  // camera commands, one JSON object a line (command_input.h)
  desktop::SharedFrameNames frame_names;
};

// The settings, or the exit code CLI11 chose (help, usage error) with its
// text already printed.
std::variant<CliSettings, int> parse_command_line(int argc, char** argv);

// "ADDRESS" gets ":7878" (or the given port) when it holds no colon; IPv6
// addresses are written in brackets ("[::1]:7878").
std::string with_port(std::string address, std::uint16_t port);

}  // namespace quillonex::cli

namespace quillonex::cli {

// On the public path with an empty passphrase the relay knows every input of
// the key derivation; says so on standard error (the join still proceeds).
void warn_public_without_passphrase(const CliSettings& settings);

}  // namespace quillonex::cli
