// The records of the public relay path:
//
//   RelayMessage    the payload of every RelayControl frame (packet type 30):
//                   one compact JSON object tagged by "op", written with "op"
//                   first and then the variant's fields in the order below:
//     {"op":"register","room_code":"ABCD-EFGH","role":"desktop","device_name":"PC","local_udp_port":40000}
//     {"op":"registered","room_code":"ABCD-EFGH","peer_present":false,"observed_ip":"203.0.113.7"}
//     {"op":"peer_ready","room_code":"ABCD-EFGH","peer_name":"Phone","peer_public_udp":"198.51.100.2:5000","relay_ready":true}
//     {"op":"udp_probe_ack","observed_udp_addr":"203.0.113.7:40000"}
//     {"op":"peer_disconnected","reason":"phone left"}
//     {"op":"error","message":"room is full"}
//   UdpPunchPacket  the payload of every probe and punch datagram:
//     {"magic":"QLNX_PUNCH","room_code":"ABCD-EFGH","role":"desktop","probe_id":1345474561}
//
// Reading follows the rules of json_record.h: "op" may stand anywhere,
// nullable fields may be absent, every other field is required, a repeated
// key is an error, unknown keys are ignored. Pure functions over bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "protocol/frame.h"
#include "protocol/hello.h"

namespace quillonex {

struct RelayRegister {
  static constexpr std::string_view kOp = "register";
  std::string room_code;
  PeerRole role = PeerRole::Desktop;
  std::string device_name;
  std::optional<std::uint16_t> local_udp_port;  // none: the sender has no UDP socket
  bool operator==(const RelayRegister&) const = default;
};

struct RelayRegistered {
  static constexpr std::string_view kOp = "registered";
  std::string room_code;
  bool peer_present = false;
  std::string observed_ip;
  bool operator==(const RelayRegistered&) const = default;
};

struct RelayPeerReady {
  static constexpr std::string_view kOp = "peer_ready";
  std::string room_code;
  std::string peer_name;
  std::optional<std::string> peer_public_udp;  // "IP:port" when the relay knows it
  bool relay_ready = true;
  bool operator==(const RelayPeerReady&) const = default;
};

struct RelayUdpProbeAck {
  static constexpr std::string_view kOp = "udp_probe_ack";
  std::string observed_udp_addr;
  bool operator==(const RelayUdpProbeAck&) const = default;
};

struct RelayPeerDisconnected {
  static constexpr std::string_view kOp = "peer_disconnected";
  std::string reason;
  bool operator==(const RelayPeerDisconnected&) const = default;
};

struct RelayError {
  static constexpr std::string_view kOp = "error";
  std::string message;
  bool operator==(const RelayError&) const = default;
};

using RelayMessage =
    std::variant<RelayRegister, RelayRegistered, RelayPeerReady, RelayUdpProbeAck, RelayPeerDisconnected, RelayError>;

// The compact JSON text of `message`.
std::string relay_message_text(const RelayMessage& message);
// A RelayControl frame (version 1, flags 0, sequence 0) stamped with `now_us`.
StreamFrame relay_control_frame(const RelayMessage& message, std::uint64_t now_us);
// The JSON reader's error text on failure ("missing field `reason`", ...).
Result<RelayMessage, std::string> parse_relay_message(std::span<const std::uint8_t> payload);

// ---- UDP probes and punches ----------------------------------------------------

inline constexpr std::string_view kPunchMagic = "QLNX_PUNCH";
// The probe_id of every peer punch datagram (0x50325001).
inline constexpr std::uint64_t kPeerPunchProbeId = 1345474561;
// Datagrams longer than this are not read (the receive buffer of a punch).
inline constexpr std::size_t kPunchReceiveBuffer = 512;

struct UdpPunchPacket {
  std::string magic{kPunchMagic};
  std::string room_code;
  PeerRole role = PeerRole::Desktop;
  std::uint64_t probe_id = 0;
  bool operator==(const UdpPunchPacket&) const = default;
};

std::string punch_packet_text(const UdpPunchPacket& packet);
// All four fields required; unknown keys ignored. The magic is not checked here.
Result<UdpPunchPacket, std::string> parse_punch_packet(std::span<const std::uint8_t> datagram);

}  // namespace quillonex
