/*
 * Builds and reads the payloads that open and measure a connection. The hello and telemetry
 * records pass through JSON in both directions, driven by the field lists below, while Ping and
 * Pong carry 8 raw bytes. The ping's sender stamps its time into the payload, pong_frame returns
 * it untouched, and pong_round_trip_ms subtracts it from the current time, so both readings must
 * come from the sender's clock.
 */
#include "protocol/hello.h"

#include <array>

#include "base/endian.h"
#include "protocol/record_fields.h"

namespace quillonex {

QUILLONEX_RECORD_FIELDS(SessionHello, v("client_name", c.client_name); v("role", c.role);
                        v("public_key_hex", c.public_key_hex); v("supports_e2ee", c.supports_e2ee));

QUILLONEX_RECORD_FIELDS(StreamTelemetry,
                        v("actual_fps", c.actual_fps); v("bitrate_kbps", c.bitrate_kbps);
                        v("dropped_frames", c.dropped_frames); v("battery_percent", c.battery_percent);
                        v("is_charging", c.is_charging); v("thermal_celsius", c.thermal_celsius);
                        v("current_iso", c.current_iso); v("current_exposure_ns", c.current_exposure_ns);
                        v("current_focus_diopters", c.current_focus_diopters); v("current_zoom", c.current_zoom);
                        v("wifi_rssi_dbm", c.wifi_rssi_dbm));

OrderedJson hello_to_json(const SessionHello& hello) {
  // Every role has its wire text, so writing cannot fail.
  return std::move(*record_fields::write_record(hello, ""));
}

// Syntax errors and field errors both end up as Kind::Json, so callers see one kind of failure for
// any bad hello.
Result<SessionHello, FrameError> parse_hello(std::span<const std::uint8_t> payload) {
  auto json = parse_json_strict(payload, kHandshakeRecordLimits);
  if (!json) return unexpected(FrameError::json(std::move(json).error()));
  auto hello = record_fields::read_record<SessionHello>(*json);
  if (!hello) return unexpected(FrameError::json(std::move(hello).error()));
  return std::move(*hello);
}

// Fails when the record cannot be written as JSON, for example when client_name is not valid
// UTF-8, or when its text exceeds the payload limit. The type is not checked.
Result<StreamFrame, FrameError> hello_frame(PacketType type, const SessionHello& hello, std::uint64_t now_us) {
  return json_frame(type, now_us, hello_to_json(hello));
}

StreamFrame ping_frame(std::uint64_t now_us, std::uint32_t sequence) {
  static_assert(kPingPayloadSize == sizeof(std::uint64_t));
  ByteVector payload(kPingPayloadSize);
  store_le<std::uint64_t>(payload.data(), now_us);
  return StreamFrame{
      .version = kProtocolVersion,
      .packet_type = PacketType::Ping,
      .flags = 0,
      .sequence = sequence,
      .timestamp_us = now_us,
      .payload = SharedBytes(std::move(payload)),
  };
}

// Keeps the ping's sequence so the reply can be matched to it. The header time is the responder's
// own; only the payload holds the sender's.
StreamFrame pong_frame(const StreamFrame& ping, std::uint64_t now_us) {
  return StreamFrame{
      .version = kProtocolVersion,
      .packet_type = PacketType::Pong,
      .flags = 0,
      .sequence = ping.sequence,
      .timestamp_us = now_us,
      .payload = ping.payload,
  };
}

std::optional<float> pong_round_trip_ms(std::span<const std::uint8_t> payload, std::uint64_t now_us) {
  if (payload.size() < kPingPayloadSize) return std::nullopt;
  const std::uint64_t echoed = load_le<std::uint64_t>(payload.data());
  // The subtraction is unsigned and would wrap to an enormous round trip.
  if (now_us < echoed) return 0.0f;
  // Microseconds to milliseconds: an echo of 1000000 read at 1025500 gives 25.5. The division is
  // done in double and narrowed last.
  return static_cast<float>(static_cast<double>(now_us - echoed) / 1000.0);
}

OrderedJson telemetry_to_json(const StreamTelemetry& telemetry) {
  // No field of the record is an enumeration, so writing cannot fail.
  return std::move(*record_fields::write_record(telemetry, ""));
}

// Uses the default kRecordLimits, which are wider than those of parse_hello.
Result<StreamTelemetry, std::string> parse_telemetry(std::span<const std::uint8_t> payload) {
  auto json = parse_json_strict(payload);
  if (!json) return unexpected(std::move(json).error());
  return record_fields::read_record<StreamTelemetry>(*json);
}

}  // namespace quillonex
