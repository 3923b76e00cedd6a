/*
 * Converts frames between their form in memory and their bytes on the wire. decode_frame passes
 * the first 24 bytes to parse_frame_header, uses the validated length to find the payload, and
 * builds the result through frame_from_header. encode_frame goes the other way through
 * write_frame_header. Checks happen on the reading side only, and no state is kept between calls.
 */
#include "protocol/frame.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/endian.h"

namespace quillonex {

std::string_view packet_type_name(PacketType type) {
  switch (type) {
    case PacketType::Hello: return "Hello";
    case PacketType::HelloAck: return "HelloAck";
    case PacketType::Capabilities: return "Capabilities";
    case PacketType::Command: return "Command";
    case PacketType::CommandAck: return "CommandAck";
    case PacketType::VideoFrame: return "VideoFrame";
    case PacketType::AudioFrame: return "AudioFrame";
    case PacketType::Telemetry: return "Telemetry";
    case PacketType::Ping: return "Ping";
    case PacketType::Pong: return "Pong";
    case PacketType::RelayControl: return "RelayControl";
    case PacketType::EncryptedEnvelope: return "EncryptedEnvelope";
  }
  return "Unknown";
}

// The cast is reached only for listed codes, so code 6, for instance, gives nothing. A new
// PacketType needs a case here too, or parse_frame_header rejects its frames as unknown.
std::optional<PacketType> packet_type_from_code(std::uint8_t code) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 5:
    case 10: case 11: case 12:
    case 20: case 21:
    case 30:
    case 40:
      return static_cast<PacketType>(code);
    default:
      return std::nullopt;
  }
}

std::string FrameError::text() const {
  switch (kind) {
    case Kind::InvalidMagic: return "invalid frame magic bytes";
    case Kind::UnsupportedVersion: return "unsupported protocol version: " + std::to_string(number);
    case Kind::UnknownPacketType: return "unknown packet type: " + std::to_string(number);
    case Kind::PayloadTooLarge: return "payload exceeds maximum size: " + std::to_string(number) + " bytes";
    case Kind::Incomplete: return "incomplete frame header or payload";
    case Kind::Json: return "json serialization error: " + json_error;
  }
  return "frame error";
}

Result<FrameHeader, FrameError> parse_frame_header(std::span<const std::uint8_t, kFrameHeaderSize> bytes) {
  if (!std::equal(kFrameMagic.begin(), kFrameMagic.end(), bytes.begin())) {
    return unexpected(FrameError::invalid_magic());
  }
  // The first failed check decides the error: a foreign version is reported as such even when its
  // type byte is unknown too.
  if (bytes[4] != kProtocolVersion) return unexpected(FrameError::unsupported_version(bytes[4]));
  const auto type = packet_type_from_code(bytes[5]);
  if (!type) return unexpected(FrameError::unknown_packet_type(bytes[5]));
  const auto length = load_le<std::uint32_t>(&bytes[20]);
  // Exactly 16777216 bytes still passes. Checking here means no caller acts on a larger announced
  // length.
  if (length > kMaxPayloadSize) return unexpected(FrameError::payload_too_large(length));
  return FrameHeader{
      .packet_type = *type,
      .flags = load_le<std::uint16_t>(&bytes[6]),
      .sequence = load_le<std::uint32_t>(&bytes[8]),
      .timestamp_us = load_le<std::uint64_t>(&bytes[12]),
      .payload_length = length,
  };
}

// Copies version and type as the frame holds them and checks no limit; parse_frame_header refuses
// a payload longer than kMaxPayloadSize, so the caller must keep within it.
void write_frame_header(const StreamFrame& frame, std::span<std::uint8_t, kFrameHeaderSize> out) {
  std::uint8_t* p = out.data();
  std::memcpy(p, kFrameMagic.data(), kFrameMagic.size());
  p[4] = frame.version;
  p[5] = static_cast<std::uint8_t>(frame.packet_type);
  store_le<std::uint16_t>(p + 6, frame.flags);
  store_le<std::uint32_t>(p + 8, frame.sequence);
  store_le<std::uint64_t>(p + 12, frame.timestamp_us);
  store_le<std::uint32_t>(p + 20, frame.payload_length());
}

ByteVector encode_frame(const StreamFrame& frame) {
  // Reserve once and append the payload, so the payload bytes are written
  // once (no zero fill before the copy).
  ByteVector out;
  out.reserve(kFrameHeaderSize + frame.payload.size());
  // reserve gives capacity but no elements; the header bytes must exist before write_frame_header
  // fills them.
  out.resize(kFrameHeaderSize);
  write_frame_header(frame, std::span<std::uint8_t, kFrameHeaderSize>(out.data(), kFrameHeaderSize));
  const std::span<const std::uint8_t> payload = frame.payload.span();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<StreamFrame, FrameError> decode_frame(std::span<const std::uint8_t> buffer) {
  // first<kFrameHeaderSize>() below requires at least that many bytes.
  if (buffer.size() < kFrameHeaderSize) return unexpected(FrameError::incomplete());
  auto header = parse_frame_header(buffer.first<kFrameHeaderSize>());
  if (!header) return unexpected(std::move(header).error());
  // The length is already capped at 16 MiB, so this sum cannot overflow. A length of 10 gives an
  // end of 34: a 33-byte buffer is incomplete, while a 40-byte one decodes and its last 6 bytes
  // are ignored.
  const std::size_t end = kFrameHeaderSize + header->payload_length;
  if (buffer.size() < end) return unexpected(FrameError::incomplete());
  return frame_from_header(*header, SharedBytes::copy_of(buffer.subspan(kFrameHeaderSize, header->payload_length)));
}

// The header carries no version because parse_frame_header accepts only kProtocolVersion. Its
// payload_length is dropped, as StreamFrame derives the length from the payload itself.
StreamFrame frame_from_header(const FrameHeader& header, SharedBytes payload) {
  return StreamFrame{
      .version = kProtocolVersion,
      .packet_type = header.packet_type,
      .flags = header.flags,
      .sequence = header.sequence,
      .timestamp_us = header.timestamp_us,
      .payload = std::move(payload),
  };
}

std::uint64_t wall_clock_us() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  // A negative count cast to unsigned would become a huge future time.
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

}  // namespace quillonex
