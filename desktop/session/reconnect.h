// What a session that reconnects by itself decides, as pure functions:
//
//   reconnect_delay       how long to wait before each attempt after a lost
//                         connection: 1, 2, 4 and 8 s, then every 10 s
//   may_come_back         whether an error is a lost connection (retried) or
//                         a refusal that no retry changes (the session fails)
//   reconnecting_message  "Reconnecting to {address}… (attempt N)"
//   restoring_commands    what the phone is sent when it is back: the
//                         requested settings as the window last mirrored them
//
// The option is the user's ("Reconnect automatically", --reconnect); without
// it a lost connection ends the session as it always did. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/session/connect_request.h"
#include "protocol/camera_command.h"
#include "protocol/capabilities.h"
#include "transport/transport_error.h"

namespace quillonex::desktop {

// How one attempt to reach the phone failed: the status line, and whether a
// later attempt may succeed (a session that reconnects tries again only then).
struct AttemptFailure {
  std::string message;
  bool may_come_back = false;
};

// The wait before attempt `attempt` (1 is the first after the loss).
std::chrono::seconds reconnect_delay(std::uint32_t attempt);

// True for what a phone that comes back ends: a closed or reset socket, a
// connect nobody answers, a silent link, a relay that went away or lost the
// phone, a debug bridge without the phone. False for what the phone or the
// user refused and a retry would only repeat: a handshake the peer answered
// wrongly, an end-to-end passphrase that does not match, frames in a version
// or format this receiver does not speak.
bool may_come_back(const TransportError& error);

// "Reconnecting to {address}… (attempt N)", with the address as the mode
// names it (the phone's IP:port; "ADB {serial}"; "Public Room {room}"; for
// the modes the phone connects to, where it is awaited).
std::string reconnecting_message(const ConnectKind& kind, std::string_view pc_address, std::uint32_t attempt);

// The commands that give a phone back the settings it had: `mirror` (the
// window's requested-settings mirror) as commands, the stream at `fps` and
// `bitrate_kbps`, audio as the mirror has it, and a key frame request last,
// so the first picture comes at once. The first connection sends its three
// fixed commands instead.
std::vector<CameraCommand> restoring_commands(const ActiveCameraState& mirror, std::uint32_t fps,
                                              std::uint32_t bitrate_kbps);

// "3.2 s" for the log line that says how long the phone was away.
std::string outage_text(std::chrono::steady_clock::duration outage);

}  // namespace quillonex::desktop
