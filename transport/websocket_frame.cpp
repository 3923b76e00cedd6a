/*
 * Translates between the raw bytes of a frame header and a checked WsFrameHeader, XORs payloads
 * with the masking key, and builds Close payloads and the handshake's accept key. For reading,
 * ws_header_size tells from two bytes how long the header is, and parse_ws_frame_header then
 * decodes and checks that many. For writing, encode_ws_frame joins write_ws_frame_header and
 * apply_ws_mask into one buffer. Nothing is remembered between calls, so code that unmasks a
 * payload in pieces must pass the offset of each piece.
 */
#include "transport/websocket_frame.h"

#include <algorithm>
#include <cstring>

#include <openssl/sha.h>

#include "transport/openssl_text.h"

namespace quillonex {
namespace {

constexpr std::uint8_t kFinBit = 0x80;
constexpr std::uint8_t kReservedBits = 0x70;
constexpr std::uint8_t kOpcodeBits = 0x0f;
constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::uint8_t kLengthBits = 0x7f;
// 126 and 127 are markers for an extended length, so the 7-bit field states a length directly only
// up to 125.
constexpr std::uint8_t kLength16 = 126;
constexpr std::uint8_t kLength64 = 127;
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Refuses the reserved ranges 0x3 to 0x7 and 0xB to 0xF, so the cast to WsOpcode in the parser
// yields a named enumerator.
bool is_known_opcode(std::uint8_t code) {
  return code <= 0x2 || (code >= 0x8 && code <= 0xA);
}

bool is_control(WsOpcode opcode) { return static_cast<std::uint8_t>(opcode) >= 0x8; }

}  // namespace

std::string_view ws_fault_text(WsFault fault) {
  switch (fault) {
    case WsFault::ReservedBits: return "reserved bits set";
    case WsFault::UnknownOpcode: return "unknown opcode";
    case WsFault::BadControlFrame: return "fragmented or oversized control frame";
    case WsFault::MaskRequired: return "wrong masking for the sender";
    case WsFault::LengthOverflow: return "payload length out of range";
  }
  return "malformed frame";
}

// Example: a second byte of 0xFE has the mask bit set and length 126, so the header takes 2 + 2 +
// 4 = 8 bytes.
std::size_t ws_header_size(std::uint8_t /*first*/, std::uint8_t second) {
  const std::uint8_t length = second & kLengthBits;
  const std::size_t extended = length == kLength16 ? 2 : length == kLength64 ? 8 : 0;
  return 2 + extended + ((second & kMaskBit) ? 4 : 0);
}

Result<WsFrameHeader, WsFault> parse_ws_frame_header(std::span<const std::uint8_t> bytes, bool from_client) {
  WsFrameHeader header;
  // The span is indexed without a size check, so the caller must already hold the full header, not
  // just its first two bytes.
  const std::uint8_t first = bytes[0];
  const std::uint8_t second = bytes[1];
  header.header_size = ws_header_size(first, second);
  if (first & kReservedBits) return unexpected(WsFault::ReservedBits);
  if (!is_known_opcode(first & kOpcodeBits)) return unexpected(WsFault::UnknownOpcode);
  header.fin = (first & kFinBit) != 0;
  header.opcode = static_cast<WsOpcode>(first & kOpcodeBits);
  const bool masked = (second & kMaskBit) != 0;
  // One comparison covers both directions: an unmasked client frame and a masked server frame are
  // refused alike.
  if (masked != from_client) return unexpected(WsFault::MaskRequired);

  std::size_t at = 2;
  const std::uint8_t length = second & kLengthBits;
  if (length == kLength16) {
    // Network order, high byte first: 0x01 0x00 gives 256.
    header.payload_length = (std::uint64_t{bytes[2]} << 8) | bytes[3];
    at = 4;
  } else if (length == kLength64) {
    header.payload_length = 0;
    for (std::size_t i = 0; i < 8; ++i) header.payload_length = (header.payload_length << 8) | bytes[2 + i];
    // RFC 6455 requires the top bit of the 64-bit form to be zero.
    if (header.payload_length >> 63) return unexpected(WsFault::LengthOverflow);
    at = 10;
  } else {
    header.payload_length = length;
  }
  if (masked) {
    header.mask.emplace();
    // The key follows whichever length form was used, so it starts at byte 2, 4 or 10.
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, header.mask->begin());
  }
  // Has to wait until the extended length is decoded, since the limit applies to the real payload
  // length and not to the 7-bit field.
  if (is_control(header.opcode) && (!header.fin || header.payload_length > kWsMaxControlPayload)) {
    return unexpected(WsFault::BadControlFrame);
  }
  return header;
}

std::size_t write_ws_frame_header(const WsFrameHeader& header, std::span<std::uint8_t, kWsMaxHeaderSize> out) {
  out[0] = static_cast<std::uint8_t>((header.fin ? kFinBit : 0) | static_cast<std::uint8_t>(header.opcode));
  const std::uint8_t mask_bit = header.mask ? kMaskBit : 0;
  std::size_t at = 2;
  // Picks the shortest form that fits: 125 goes in the second byte itself, 126 becomes the marker
  // plus 0x00 0x7E, and 65536 needs the eight-byte form.
  if (header.payload_length < kLength16) {
    out[1] = static_cast<std::uint8_t>(mask_bit | header.payload_length);
  } else if (header.payload_length <= 0xffff) {
    out[1] = mask_bit | kLength16;
    out[2] = static_cast<std::uint8_t>(header.payload_length >> 8);
    out[3] = static_cast<std::uint8_t>(header.payload_length);
    at = 4;
  } else {
    out[1] = mask_bit | kLength64;
    for (std::size_t i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(header.payload_length >> (56 - 8 * i));
    at = 10;
  }
  if (header.mask) {
    std::copy(header.mask->begin(), header.mask->end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += 4;
  }
  return at;
}

void apply_ws_mask(std::span<std::uint8_t> bytes, const std::array<std::uint8_t, 4>& key, std::uint64_t offset) {
  // Byte by byte is enough: the compiler vectorises this loop, and the
  // payloads a server unmasks are a phone's pictures, a few per frame period.
  const std::size_t start = static_cast<std::size_t>(offset % 4);
  // Example: with offset 6 the start is 2, so the first byte is XORed with key[2] and the third
  // with key[0].
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[(start + i) % 4];
}

ByteVector encode_ws_frame(WsOpcode opcode, std::span<const std::uint8_t> payload,
                           std::optional<std::array<std::uint8_t, 4>> mask) {
  const WsFrameHeader header{.fin = true, .opcode = opcode, .mask = mask, .payload_length = payload.size()};
  std::array<std::uint8_t, kWsMaxHeaderSize> head{};
  const std::size_t head_size = write_ws_frame_header(header, head);
  ByteVector frame(head_size + payload.size());
  std::memcpy(frame.data(), head.data(), head_size);
  if (!payload.empty()) std::memcpy(frame.data() + head_size, payload.data(), payload.size());
  // Masks the copy inside the frame, leaving the caller's payload unchanged; the header must stay
  // outside the subspan because it is sent unmasked.
  if (mask) apply_ws_mask(std::span(frame).subspan(head_size), *mask);
  return frame;
}

ByteVector ws_close_payload(std::uint16_t code, std::string_view reason) {
  // The two code bytes count towards the control limit, which leaves 123 bytes for the reason.
  const std::size_t room = kWsMaxControlPayload - 2;
  reason = reason.substr(0, room);
  // Never cut inside a UTF-8 sequence: the reason must stay valid text.
  while (reason.size() == room && !reason.empty() && (static_cast<unsigned char>(reason.back()) & 0x80)) {
    reason.remove_suffix(1);
  }
  ByteVector payload(2 + reason.size());
  // Example: 1000 is 0x03E8, sent as 0x03 then 0xE8.
  payload[0] = static_cast<std::uint8_t>(code >> 8);
  payload[1] = static_cast<std::uint8_t>(code);
  if (!reason.empty()) std::memcpy(payload.data() + 2, reason.data(), reason.size());
  return payload;
}

std::string ws_accept_key(std::string_view client_key) {
  std::string keyed(client_key);
  // The key is joined as the text the client sent; it is not base64-decoded first.
  keyed += kAcceptGuid;
  std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest.data());
  return base64_text(digest);
}

bool is_valid_ws_client_key(std::string_view key) {
  // 16 bytes in base64: 22 characters and "==".
  if (key.size() != 24 || !key.ends_with("==")) return false;
  // Only the standard base64 alphabet passes before the padding; the URL-safe '-' and '_' are
  // refused.
  return std::all_of(key.begin(), key.end() - 2, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

}  // namespace quillonex
