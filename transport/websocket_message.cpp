/*
 * Joins data frames into bounded messages, picks the code that answers a Close, and unpacks a
 * binary message into a stream frame. For each data frame the reader calls begin_frame, appends
 * the payload to data(), then calls end_frame. Control frames must be kept away from the
 * assembler, which would treat them as data.
 */
#include "transport/websocket_message.h"

#include <utility>

namespace quillonex {

std::optional<WsRefusal> WsMessageAssembler::begin_frame(const WsFrameHeader& header) {
  const bool continuation = header.opcode == WsOpcode::Continuation;
  if (continuation != in_message_) {
    return WsRefusal{kWsCloseProtocolError,
                     continuation ? "continuation without a message" : "new message inside a fragmented one"};
  }
  // Subtracting avoids the wrap that adding a huge 64-bit length could cause. With a bound of 100
  // and 60 bytes held, a frame of 41 is refused.
  if (header.payload_length > max_message_size_ - message_.data.size()) {
    return WsRefusal{kWsCloseTooBig, "message larger than " + std::to_string(max_message_size_) + " bytes"};
  }
  // Continuations keep the type set by the first frame.
  if (!continuation) message_.opcode = header.opcode;
  in_message_ = true;
  return std::nullopt;
}

std::optional<WsMessage> WsMessageAssembler::end_frame(const WsFrameHeader& header) {
  if (!header.fin) return std::nullopt;
  in_message_ = false;
  // Leaves an empty message behind, so the next one starts with the full size allowance.
  return std::exchange(message_, WsMessage{});
}

std::uint16_t ws_close_echo_code(std::span<const std::uint8_t> close_payload) {
  if (close_payload.size() < 2) return kWsCloseNormal;
  const auto code = static_cast<std::uint16_t>(close_payload[0] << 8 | close_payload[1]);
  // 1005, 1006 and 1015 are for reports only, never sent (RFC 6455, 7.4.1).
  return code == 1005 || code == 1006 || code == 1015 ? kWsCloseNormal : code;
}

Result<StreamFrame, StreamMessageFault> stream_frame_of_message(const WsMessage& message) {
  if (message.opcode != WsOpcode::Binary) {
    return unexpected(StreamMessageFault{WsRefusal{kWsCloseUnsupportedData, "a text message (stream frames are binary)"}, {}});
  }
  const ByteVector& bytes = message.data;
  if (bytes.size() < kFrameHeaderSize) return unexpected(StreamMessageFault{std::nullopt, FrameError::incomplete()});
  auto header = parse_frame_header(std::span<const std::uint8_t, kFrameHeaderSize>(bytes.data(), kFrameHeaderSize));
  if (!header) return unexpected(StreamMessageFault{std::nullopt, std::move(header).error()});
  // Both missing and surplus bytes are refused.
  if (bytes.size() - kFrameHeaderSize != header->payload_length) {
    return unexpected(
        StreamMessageFault{WsRefusal{kWsCloseProtocolError, "a message that is not exactly one stream frame"}, {}});
  }
  return frame_from_header(*header, SharedBytes::copy_of(std::span(bytes).subspan(kFrameHeaderSize)));
}

}  // namespace quillonex
