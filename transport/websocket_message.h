// From RFC 6455 frames to messages, and from messages to stream frames: the
// rules a WebSocket reader applies, as pure code (the connection in
// websocket.h reads the bytes and follows what these say; the fuzz target
// drives them over arbitrary input). Any thread.
//
// - A message is one data frame (text or binary) and the continuation frames
//   up to the one with FIN; control frames may come between them.
// - A continuation without a message, or a new data frame inside one, is a
//   protocol error (1002); a message growing past the bound is too big (1009).
// - On the browser phone's link one binary message is exactly one stream
//   frame; a text message is unsupported data (1003).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "protocol/frame.h"
#include "transport/websocket_frame.h"

namespace quillonex {

struct WsMessage {
  WsOpcode opcode = WsOpcode::Binary;  // Text or Binary
  ByteVector data;
};

// Why the reader closes the connection: the Close code and a line for the log.
struct WsRefusal {
  std::uint16_t code = kWsCloseProtocolError;
  std::string why;
};

// Collects one message at a time. Owned by one reader.
class WsMessageAssembler {
 public:
  explicit WsMessageAssembler(std::size_t max_message_size) : max_message_size_(max_message_size) {}

  // A data frame's header arrived: a refusal, or nothing and its payload is
  // to be appended to data().
  std::optional<WsRefusal> begin_frame(const WsFrameHeader& header);
  ByteVector& data() { return message_.data; }
  // The frame's payload is in: the whole message when that frame had FIN.
  std::optional<WsMessage> end_frame(const WsFrameHeader& header);

 private:
  const std::size_t max_message_size_;
  WsMessage message_;
  bool in_message_ = false;
};

// The code to echo for a Close frame's payload (1000 when it names none or
// one that must not be sent).
std::uint16_t ws_close_echo_code(std::span<const std::uint8_t> close_payload);

// The stream frame a message carries, or why the link is closed: a text
// message (1003), a message that is not exactly one frame (1002), or a frame
// error of the header (the link ends as it does on TCP).
struct StreamMessageFault {
  std::optional<WsRefusal> refusal;  // set: close with it; else `frame_error`
  FrameError frame_error;
};
Result<StreamFrame, StreamMessageFault> stream_frame_of_message(const WsMessage& message);

}  // namespace quillonex
