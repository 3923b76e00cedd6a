// The public path: both ends meet on a relay server under a room code.
//
//   join_public_room  connect to the relay, Register as "desktop", probe the
//                     relay over UDP, wait in the room until PeerReady, try a
//                     direct UDP punch towards the phone, then run the
//                     desktop handshake through the relay with the salt
//                     ROOM ":" passphrase. Encryption is mandatory here.
//   relay_probe       three UdpPunchPackets to the relay's UDP endpoint, so
//                     the relay learns our public UDP address.
//   peer_punch        four punches to the phone's public UDP address, then
//                     one answer awaited for 350 ms; the first datagram decides.
//
// The stream always flows over the relay TCP connection; the punch only
// decides the reported path ("PUBLIC P2P+E2EE" or "PUBLIC RELAY E2EE").
// Every operation is a coroutine on the caller's executor (the run time's
// worker thread); the UDP socket lives only inside the join and is closed
// before the handshake. A failed or stopped join leaves nothing behind.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "base/result.h"
#include "protocol/frame.h"
#include "transport/direct.h"
#include "transport/transport_error.h"

namespace quillonex {

inline constexpr std::string_view kPathPublicRelay = "PUBLIC RELAY E2EE";
inline constexpr std::string_view kPathPublicDirect = "PUBLIC P2P+E2EE";

// A new room code "XXXX-XXXX" from the 32 letters and digits that cannot be
// mistaken for one another (no I, O, 0 or 1), drawn from the system's
// cryptographic random source.
std::string generate_room_code();
// The room code as the relay knows it: trimmed and upper-cased (ASCII).
std::string normalize_room_code(std::string_view typed);
// The key-derivation salt of the relay path: ROOM ":" passphrase (never empty).
std::string public_room_salt(std::string_view room, std::string_view passphrase);
// "IP:port" (IPv6 in brackets) as a UDP endpoint; host names are not resolved.
std::optional<asio::ip::udp::endpoint> parse_udp_address(std::string_view text);
// "1.2.3.4:5" or "[::1]:5".
std::string udp_address_text(const asio::ip::udp::endpoint& endpoint);
// The relay's UDP endpoint: its TCP address with the port plus one (65535 stays).
asio::ip::udp::endpoint relay_udp_endpoint(const asio::ip::tcp::endpoint& relay_tcp);

// How the stream ended up flowing.
struct PublicPath {
  enum class Kind { Relayed, Direct };
  Kind kind = Kind::Relayed;
  std::string relay_server;            // Relayed: the relay server text
  asio::ip::udp::endpoint phone_udp;   // Direct: where the phone's punch answer came from
  std::string_view label() const { return kind == Kind::Direct ? kPathPublicDirect : kPathPublicRelay; }
};

struct PublicJoinRequest {
  std::string relay_server;  // "host:port"
  std::string room_code;     // as typed; trimmed and upper-cased here
  std::string client_name;
  std::string passphrase;    // empty works but lets the relay intercept (a warning is logged)
  StopFlag stop;             // set from another thread to abandon the join
  // How long the relay's TCP connect may go unanswered (per resolved address).
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
};

struct PublicJoin {
  EstablishedLink established;  // always with a session cipher; path_label set from `path`
  PublicPath path;
};

// The whole join. Failures carry the texts the session shows after "Public
// Network failed: ". Once the stop flag is seen (looked at every 250 ms,
// whatever the join is waiting for) the relay socket is closed and the
// result is ConnectionClosed; the caller, which set the flag, shows nothing.
asio::awaitable<Result<PublicJoin, TransportError>> join_public_room(PublicJoinRequest request);

// Sends three probes to `relay`; send errors are ignored.
asio::awaitable<void> relay_probe(asio::ip::udp::socket& socket, asio::ip::udp::endpoint relay, std::string room);
// Four punches to `peer`, then the first datagram within 350 ms decides: the
// sender's address when it carries the magic and exactly our room code.
asio::awaitable<std::optional<asio::ip::udp::endpoint>> peer_punch(asio::ip::udp::socket& socket,
                                                                   asio::ip::udp::endpoint peer, std::string room);

// On an established relay link: the error that ends the connection when
// `frame` is the relay's PeerDisconnected or Error message, else nothing.
std::optional<TransportError> relay_link_ending(const StreamFrame& frame);

}  // namespace quillonex
