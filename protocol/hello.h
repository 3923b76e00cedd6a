// The records that open and measure a connection: the hello record carried by
// Hello and HelloAck, the Ping/Pong pair behind the round-trip time, and the
// phone's StreamTelemetry. Pure functions over payload bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocol/frame.h"
#include "protocol/json_record.h"
#include "base/result.h"

namespace quillonex {

enum class PeerRole { Phone, Desktop };
inline constexpr EnumText<PeerRole> kPeerRoleTexts[] = {{PeerRole::Phone, "phone"}, {PeerRole::Desktop, "desktop"}};
constexpr const auto& texts_of(PeerRole) { return kPeerRoleTexts; }

// Payload of Hello (desktop → phone) and HelloAck (phone → desktop).
struct SessionHello {
  std::string client_name;
  PeerRole role = PeerRole::Desktop;
  std::string public_key_hex;  // 64 lowercase hex digits
  bool supports_e2ee = false;
};

OrderedJson hello_to_json(const SessionHello& hello);
// All four fields required (the first missing one is named); unknown fields ignored.
Result<SessionHello, FrameError> parse_hello(std::span<const std::uint8_t> payload);
// A Hello (or, for the phone's side, HelloAck) frame stamped with `now_us`.
Result<StreamFrame, FrameError> hello_frame(PacketType type, const SessionHello& hello, std::uint64_t now_us);

// Ping: 8 bytes, the sender's time in microseconds, little-endian; the header carries the same time.
inline constexpr std::size_t kPingPayloadSize = 8;
StreamFrame ping_frame(std::uint64_t now_us, std::uint32_t sequence);
// The Pong that answers `ping`: its payload echoed unchanged.
StreamFrame pong_frame(const StreamFrame& ping, std::uint64_t now_us);
// Round-trip time in milliseconds from a Pong payload, 0 when the clock went
// back; nothing when the payload is shorter than 8 bytes.
std::optional<float> pong_round_trip_ms(std::span<const std::uint8_t> payload, std::uint64_t now_us);

// The phone's own view of the stream (payload of Telemetry).
struct StreamTelemetry {
  float actual_fps = 0;
  std::uint32_t bitrate_kbps = 0;
  std::uint64_t dropped_frames = 0;
  std::uint8_t battery_percent = 0;
  bool is_charging = false;
  float thermal_celsius = 0;
  std::uint32_t current_iso = 0;
  std::uint64_t current_exposure_ns = 0;
  float current_focus_diopters = 0;
  float current_zoom = 0;
  std::optional<std::int32_t> wifi_rssi_dbm;  // unknown when absent or null
};

OrderedJson telemetry_to_json(const StreamTelemetry& telemetry);
// The JSON reader's error text on failure (callers drop such a frame).
Result<StreamTelemetry, std::string> parse_telemetry(std::span<const std::uint8_t> payload);

}  // namespace quillonex
