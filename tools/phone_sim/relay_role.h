// The phone simulator as a relay member: it meets the desktop on a relay
// server under a room code, as the phone application does in Public mode.
//
//   connect to the relay, Register as "phone" (room trimmed, upper-cased),
//   probe the relay's UDP endpoint three times, wait for PeerReady, punch
//   towards the desktop's public UDP address as --punch asks, then answer
//   the desktop's Hello through the relay with the salt ROOM ":" passphrase
//   and stream as on any other link.
//
// Punch modes:
//   proactive  send punches to the desktop at once (with a small TTL, so they
//              open our own NAT only) and answer every punch that arrives;
//   answer     only answer punches that arrive;
//   none       never send or answer a punch (the desktop reports the relay path).
// The UDP socket answers for a short while beside the stream, then closes.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "sim_options.h"
#include "stop_signal.h"

namespace quillonex::phone_sim {

enum class PunchMode { Proactive, Answer, None };

struct RelayRoleOptions {
  std::string relay;  // "HOST:PORT"
  std::string room;
  PunchMode punch = PunchMode::Proactive;
};

// The exit code: 0 after a desktop was served, 1 when the relay could not be
// reached or refused us, or the desktop never came before the stop.
asio::awaitable<int> join_relay_as_phone(RelayRoleOptions relay, const SimOptions& options, StopSignal& stop);

}  // namespace quillonex::phone_sim
