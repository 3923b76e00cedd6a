// The stream frame: everything between phone and desktop travels as frames of
// a fixed 24-byte little-endian header followed by the payload it announces.
//
//   offset  size  field
//   0       4     magic "QLNX"
//   4       1     version (always 1)
//   5       1     packet type (PacketType)
//   6       2     flags (meaning per packet type)
//   8       4     sequence (chosen by the sender, never checked)
//   12      8     timestamp, microseconds since 1970-01-01 UTC (0 before 1970)
//   20      4     payload length, at most 16 MiB
//
// Everything here is pure computation on buffers; the socket side lives in
// transport/framing.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace quillonex {

inline constexpr std::array<std::uint8_t, 4> kFrameMagic = {'Q', 'L', 'N', 'X'};
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 24;
inline constexpr std::uint32_t kMaxPayloadSize = 16u * 1024 * 1024;

enum class PacketType : std::uint8_t {
  Hello = 1,
  HelloAck = 2,
  Capabilities = 3,
  Command = 4,
  CommandAck = 5,
  VideoFrame = 10,
  AudioFrame = 11,
  Telemetry = 12,
  Ping = 20,
  Pong = 21,
  RelayControl = 30,
  EncryptedEnvelope = 40,
};

// The type's name as printed in messages ("Capabilities" for code 3).
std::string_view packet_type_name(PacketType type);
// The known type for a wire code, or nothing for any other value.
std::optional<PacketType> packet_type_from_code(std::uint8_t code);

// Flag bits. Bits not listed are sent as 0 and ignored when received.
inline constexpr std::uint16_t FLAG_KEYFRAME = 0x0001;      // VideoFrame
inline constexpr std::uint16_t FLAG_CODEC_CONFIG = 0x0002;  // VideoFrame
inline constexpr std::uint16_t VIDEO_CODEC_MASK = 0x001C;   // VideoFrame, bits 2-4
inline constexpr unsigned VIDEO_CODEC_SHIFT = 2;
inline constexpr std::uint16_t AUDIO_CHANNEL_MASK = 0x0060;  // AudioFrame, bits 5-6
inline constexpr std::uint16_t AUDIO_STEREO_VALUE = 0x0020;
inline constexpr std::uint16_t FLAG_ENCRYPTED = 0x0100;  // EncryptedEnvelope

// FrameError: a frame-format error with its display text.
struct FrameError {
  enum class Kind { InvalidMagic, UnsupportedVersion, UnknownPacketType, PayloadTooLarge, Incomplete, Json };
  Kind kind = Kind::Incomplete;
  std::uint64_t number = 0;  // the version, type byte or stated length
  std::string json_error;    // the JSON reader's message, for Kind::Json

  static FrameError make(Kind kind, std::uint64_t number = 0, std::string json_error = {}) {
    FrameError error;
    error.kind = kind;
    error.number = number;
    error.json_error = std::move(json_error);
    return error;
  }
  static FrameError invalid_magic() { return make(Kind::InvalidMagic); }
  static FrameError unsupported_version(std::uint8_t v) { return make(Kind::UnsupportedVersion, v); }
  static FrameError unknown_packet_type(std::uint8_t t) { return make(Kind::UnknownPacketType, t); }
  static FrameError payload_too_large(std::uint64_t n) { return make(Kind::PayloadTooLarge, n); }
  static FrameError incomplete() { return make(Kind::Incomplete); }
  static FrameError json(std::string message) { return make(Kind::Json, 0, std::move(message)); }

  std::string text() const;
  bool operator==(const FrameError&) const = default;
};

// The header fields of a frame; the payload length is that of the payload buffer.
struct FrameHeader {
  PacketType packet_type = PacketType::Hello;
  std::uint16_t flags = 0;
  std::uint32_t sequence = 0;
  std::uint64_t timestamp_us = 0;
  std::uint32_t payload_length = 0;
};

// One frame in memory. Its payload is shared, not copied, when the frame is copied.
struct StreamFrame {
  std::uint8_t version = kProtocolVersion;
  PacketType packet_type = PacketType::Hello;
  std::uint16_t flags = 0;
  std::uint32_t sequence = 0;
  std::uint64_t timestamp_us = 0;
  SharedBytes payload;

  std::uint32_t payload_length() const { return static_cast<std::uint32_t>(payload.size()); }
};

// The frame a validated header announces, carrying `payload`
// (whose length the caller has matched to the header).
StreamFrame frame_from_header(const FrameHeader& header, SharedBytes payload);

// Parses and validates a 24-byte header: magic, version, type, then length.
Result<FrameHeader, FrameError> parse_frame_header(std::span<const std::uint8_t, kFrameHeaderSize> bytes);
// Writes the 24 header bytes of `frame` into `out`.
void write_frame_header(const StreamFrame& frame, std::span<std::uint8_t, kFrameHeaderSize> out);

// The header followed by the payload, in one contiguous buffer.
ByteVector encode_frame(const StreamFrame& frame);
// Parses one frame from a complete buffer; bytes beyond the frame are ignored.
Result<StreamFrame, FrameError> decode_frame(std::span<const std::uint8_t> buffer);

// Current wall-clock time in microseconds since 1970 (0 when the clock reads earlier).
std::uint64_t wall_clock_us();

}  // namespace quillonex
