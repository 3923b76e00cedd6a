// RFC 6455 frames, the wire form of the browser phone's WebSocket: the frame
// header codec, masking and the opening handshake's accept key. Pure
// functions over bytes, any thread; the connection (websocket.h) reads and
// writes with them.
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-------+-+-------------+-------------------------------+
//   |F|R|R|R| opcode|M| length (7)  |  extended length: 16 bits when|
//   |I|S|S|S|  (4)  |A|             |  length is 126, 64 bits when  |
//   |N|V|V|V|       |S|             |  127 (big-endian)             |
//   +-+-+-+-+-------+-+-------------+ - - - - - - - - - - - - - - - +
//   |  masking key (4 bytes, present when MASK is set)              |
//   +---------------------------------------------------------------+
//   |  payload, XORed with the key byte (i mod 4) when masked       |
//
// A client masks every frame it sends; a server never masks. Control frames
// (close, ping, pong) carry at most 125 bytes and are never fragmented.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace quillonex {

enum class WsOpcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

inline constexpr std::size_t kWsMaxHeaderSize = 14;
inline constexpr std::size_t kWsMaxControlPayload = 125;

// Close status codes we send (RFC 6455, 7.4.1).
inline constexpr std::uint16_t kWsCloseNormal = 1000;
inline constexpr std::uint16_t kWsCloseProtocolError = 1002;
inline constexpr std::uint16_t kWsCloseUnsupportedData = 1003;
inline constexpr std::uint16_t kWsCloseTooBig = 1009;

struct WsFrameHeader {
  bool fin = true;
  WsOpcode opcode = WsOpcode::Binary;
  std::optional<std::array<std::uint8_t, 4>> mask;
  std::uint64_t payload_length = 0;
  std::size_t header_size = 2;  // the bytes this header takes on the wire
};

// Why a frame is refused; each fault closes the connection.
enum class WsFault {
  ReservedBits,       // an extension bit we did not agree to
  UnknownOpcode,
  BadControlFrame,    // fragmented, or longer than 125 bytes
  MaskRequired,       // a client frame without a mask (or a server frame with one)
  LengthOverflow,     // a 64-bit length with its top bit set
};

std::string_view ws_fault_text(WsFault fault);

// How many header bytes a frame that starts with `first_two` takes (2 to 14).
std::size_t ws_header_size(std::uint8_t first, std::uint8_t second);

// Parses a header from exactly ws_header_size(bytes[0], bytes[1]) bytes and
// checks it. `from_client` says which side sent it, which decides whether a
// mask is required (client) or forbidden (server).
Result<WsFrameHeader, WsFault> parse_ws_frame_header(std::span<const std::uint8_t> bytes, bool from_client);

// The header bytes of a frame; the length and mask come from `header`
// (header_size is ignored). Returns how many of `out`'s bytes it wrote.
std::size_t write_ws_frame_header(const WsFrameHeader& header, std::span<std::uint8_t, kWsMaxHeaderSize> out);

// XORs `bytes` with `key`, the first byte of `bytes` being byte `offset` of
// the payload. Masking and unmasking are the same operation.
void apply_ws_mask(std::span<std::uint8_t> bytes, const std::array<std::uint8_t, 4>& key, std::uint64_t offset = 0);

// A whole frame: header, then payload, masked with `mask` when given.
ByteVector encode_ws_frame(WsOpcode opcode, std::span<const std::uint8_t> payload,
                           std::optional<std::array<std::uint8_t, 4>> mask = std::nullopt);

// The payload of a Close frame: the code (big-endian) then the reason, cut
// so the payload stays within 125 bytes.
ByteVector ws_close_payload(std::uint16_t code, std::string_view reason);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key: base64 of the SHA-1
// of the key followed by the protocol's GUID.
std::string ws_accept_key(std::string_view client_key);

// Whether a Sec-WebSocket-Key is what RFC 6455 asks: base64 of 16 bytes.
bool is_valid_ws_client_key(std::string_view key);

}  // namespace quillonex
