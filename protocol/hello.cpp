#include "protocol/hello.h"

#include <array>

namespace quillonex {
namespace {

std::uint64_t read_u64_le(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

OrderedJson hello_to_json(const SessionHello& hello) {
  OrderedJson json;
  json["client_name"] = hello.client_name;
  json["role"] = enum_to_text(hello.role, kPeerRoleTexts);
  json["public_key_hex"] = hello.public_key_hex;
  json["supports_e2ee"] = hello.supports_e2ee;
  return json;
}

Result<SessionHello, FrameError> parse_hello(std::span<const std::uint8_t> payload) {
  auto json = parse_json_strict(payload, kHandshakeRecordLimits);
  if (!json) return unexpected(FrameError::json(std::move(json).error()));
  SessionHello hello;
  FieldReader reader(*json);
  reader.required("client_name", hello.client_name)
      .required_enum("role", hello.role, kPeerRoleTexts)
      .required("public_key_hex", hello.public_key_hex)
      .required("supports_e2ee", hello.supports_e2ee);
  if (!reader.ok()) return unexpected(FrameError::json(*reader.error()));
  return hello;
}

Result<StreamFrame, FrameError> hello_frame(PacketType type, const SessionHello& hello, std::uint64_t now_us) {
  return json_frame(type, now_us, hello_to_json(hello));
}

StreamFrame ping_frame(std::uint64_t now_us, std::uint32_t sequence) {
  ByteVector payload(kPingPayloadSize);
  for (std::size_t i = 0; i < kPingPayloadSize; ++i) payload[i] = static_cast<std::uint8_t>(now_us >> (8 * i));
  return StreamFrame{
      .version = kProtocolVersion,
      .packet_type = PacketType::Ping,
      .flags = 0,
      .sequence = sequence,
      .timestamp_us = now_us,
      .payload = SharedBytes(std::move(payload)),
  };
}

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
  const std::uint64_t echoed = read_u64_le(payload.first(kPingPayloadSize));
  if (now_us < echoed) return 0.0f;
  return static_cast<float>(static_cast<double>(now_us - echoed) / 1000.0);
}

OrderedJson telemetry_to_json(const StreamTelemetry& t) {
  OrderedJson json;
  json["actual_fps"] = f32_json(t.actual_fps);
  json["bitrate_kbps"] = t.bitrate_kbps;
  json["dropped_frames"] = t.dropped_frames;
  json["battery_percent"] = t.battery_percent;
  json["is_charging"] = t.is_charging;
  json["thermal_celsius"] = f32_json(t.thermal_celsius);
  json["current_iso"] = t.current_iso;
  json["current_exposure_ns"] = t.current_exposure_ns;
  json["current_focus_diopters"] = f32_json(t.current_focus_diopters);
  json["current_zoom"] = f32_json(t.current_zoom);
  json["wifi_rssi_dbm"] = t.wifi_rssi_dbm ? OrderedJson(*t.wifi_rssi_dbm) : OrderedJson(nullptr);
  return json;
}

Result<StreamTelemetry, std::string> parse_telemetry(std::span<const std::uint8_t> payload) {
  auto json = parse_json_strict(payload);
  if (!json) return unexpected(std::move(json).error());
  StreamTelemetry t;
  FieldReader reader(*json);
  reader.required("actual_fps", t.actual_fps)
      .required("bitrate_kbps", t.bitrate_kbps)
      .required("dropped_frames", t.dropped_frames)
      .required("battery_percent", t.battery_percent)
      .required("is_charging", t.is_charging)
      .required("thermal_celsius", t.thermal_celsius)
      .required("current_iso", t.current_iso)
      .required("current_exposure_ns", t.current_exposure_ns)
      .required("current_focus_diopters", t.current_focus_diopters)
      .required("current_zoom", t.current_zoom)
      .optional("wifi_rssi_dbm", t.wifi_rssi_dbm);
  if (!reader.ok()) return unexpected(*reader.error());
  return t;
}

}  // namespace quillonex
