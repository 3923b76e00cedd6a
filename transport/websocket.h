// WebSocket: one RFC 6455 connection over a ByteStream, after the opening
// handshake (the server's is in browser_server.cpp, the phone simulator's
// client side in websocket_client.h). It reads whole data messages, answers
// pings and the peer's Close itself, and writes messages in turn with the
// control frames it sends on its own.
//
// Bounds: a message larger than `max_message_size` closes the connection
// (1009); its buffer grows only as the bytes arrive. Any malformed frame, a
// fragment out of order, or a frame masked the wrong way closes it (1002),
// with one log line naming the peer.
//
// WebSocketFrameTransport turns it into the FrameTransport of a framed link:
// one stream frame per binary message, both ways; a text message closes the
// connection (1003).
//
// Owned by the framed link's two tasks through the transport (or by the
// connection task until then); one reader and any number of writers at a
// time, all on the stream's executor.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "transport/byte_stream.h"
#include "transport/frame_transport.h"
#include "transport/link_activity.h"
#include "transport/transport_error.h"
#include "transport/websocket_frame.h"
#include "transport/websocket_message.h"

namespace quillonex {

enum class WsRole { Server, Client };

// The largest message that carries a stream frame: its header and the
// largest payload a frame may announce.
inline constexpr std::size_t kMaxStreamFrameMessage = kFrameHeaderSize + kMaxPayloadSize;

class WebSocket {
 public:
  // `already_read`: bytes the opening handshake read past its end (the first frames).
  WebSocket(std::unique_ptr<ByteStream> stream, WsRole role, std::size_t max_message_size,
            ByteVector already_read = {});

  // The next data message. Pings are answered and pongs skipped on the way;
  // the peer's Close is answered and ends it with ConnectionClosed; a fault
  // closes the connection and ends it with Io "WebSocket: {why}".
  asio::awaitable<Result<WsMessage, TransportError>> read_message();
  // One whole message (masked when we are the client).
  asio::awaitable<Status<TransportError>> write_message(WsOpcode opcode, std::span<const std::uint8_t> payload);
  // Sends Close (once) and half-closes the stream.
  asio::awaitable<void> close(std::uint16_t code, std::string_view reason);
  // Closes for a fault of the peer's: one log line, Close with `code`, and
  // the Io error that ends the reader.
  asio::awaitable<TransportError> refuse(std::uint16_t code, std::string_view why);
  asio::awaitable<TransportError> refuse(const WsRefusal& refusal) { return refuse(refusal.code, refusal.why); }

  // Where the reads note that bytes came (nothing when null); set by the
  // framed link's reader before each read.
  void note_activity_in(LinkActivity* activity) { activity_ = activity; }

  ByteStream& stream() { return *stream_; }
  const std::string& peer() const { return peer_; }

 private:
  // (A channel of void(error_code) alone does not compile with this Asio.)
  using TurnChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

  asio::awaitable<std::error_code> read_exactly(std::span<std::uint8_t> out);
  asio::awaitable<Result<WsFrameHeader, TransportError>> read_frame_header();
  asio::awaitable<Status<TransportError>> read_payload(const WsFrameHeader& header, ByteVector& into);
  asio::awaitable<Status<TransportError>> write_frame(WsOpcode opcode, std::span<const std::uint8_t> payload);
  TransportError read_error(const std::error_code& error) const;

  std::unique_ptr<ByteStream> stream_;
  const WsRole role_;
  const std::size_t max_message_size_;
  std::string peer_;
  ByteVector buffer_;        // read ahead: bytes_[begin_, end_) not consumed yet
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  TurnChannel turn_;         // holds one token while a frame is being written
  bool close_sent_ = false;
  LinkActivity* activity_ = nullptr;
};

std::shared_ptr<FrameTransport> websocket_frame_transport(std::unique_ptr<WebSocket> socket);

}  // namespace quillonex
