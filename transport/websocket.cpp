/*
 * Carries WebSocket messages over a ByteStream. Incoming bytes pass through a read-ahead buffer
 * into a frame header, then into the payload, which the assembler joins into a message. Outgoing
 * frames all go through write_frame, where a one-token channel lets one writer at a time use the
 * stream; the reader queues there too when it answers a Ping or a Close. Once a Close has its
 * turn, later writes fail with ConnectionClosed. The adapter at the end puts one encoded stream
 * frame in each binary message.
 */
#include "transport/websocket.h"

#include <algorithm>
#include <cstring>

#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <sodium.h>

#include "platform/log.h"
#include "transport/direct.h"

namespace quillonex {
namespace {

constexpr std::string_view kLogTarget = "quillonex_transport::websocket";
constexpr std::size_t kReadAheadSize = 16 * 1024;  // one TLS record
constexpr std::size_t kFirstMessageChunk = 64 * 1024;

// Asked once, at construction, because a socket that has since disconnected can no longer name its
// remote end.
std::string describe_peer(ByteStream& stream) {
  asio::error_code error;
  const auto endpoint = stream.socket().remote_endpoint(error);
  return error ? std::string("an unknown peer") : endpoint_text(endpoint);
}

// Control opcodes have the top bit of the four set: Close 0x8, Ping 0x9, Pong 0xA. Continuation,
// text and binary are 0x0 to 0x2.
bool is_control(WsOpcode opcode) { return static_cast<std::uint8_t>(opcode) >= 0x8; }

// Releases the write turn however the write ends.
struct TurnHeld {
  // Taking the token out without waiting is what a destructor can do. A token left behind on an
  // early return would keep the channel full and stall the next writer.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)>& turn;
  ~TurnHeld() { turn.try_receive([](asio::error_code, bool) {}); }
};

}  // namespace

// The initializers read stream_, not the moved-from parameter, so stream_ must stay declared
// before peer_ and turn_. The buffer grows to fit what the handshake left over: 20000 bytes give a
// buffer of 20000, 100 bytes one of 16384.
WebSocket::WebSocket(std::unique_ptr<ByteStream> stream, WsRole role, std::size_t max_message_size,
                     ByteVector already_read)
    : stream_(std::move(stream)),
      role_(role),
      max_message_size_(max_message_size),
      peer_(describe_peer(*stream_)),
      buffer_(std::max(kReadAheadSize, already_read.size())),
      turn_(stream_->executor(), 1) {
  std::copy(already_read.begin(), already_read.end(), buffer_.begin());
  end_ = already_read.size();
}

TransportError WebSocket::read_error(const std::error_code& error) const {
  // The stream's clean end, plain (eof) or TLS (a cut without close_notify,
  // which browsers do), is the connection closing.
  if (error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
      error == asio::error::connection_reset) {
    return TransportError::connection_closed();
  }
  return TransportError::io(error);
}

// Fills `out` completely or returns an error, serving buffered bytes before it touches the stream.
// An empty `out` succeeds at once without reading.
asio::awaitable<std::error_code> WebSocket::read_exactly(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (begin_ < end_) {
      const std::size_t take = std::min(end_ - begin_, out.size() - done);
      std::memcpy(out.data() + done, buffer_.data() + begin_, take);
      begin_ += take;
      done += take;
      continue;
    }
    const std::size_t missing = out.size() - done;
    if (missing >= buffer_.size()) {
      // Large payloads go straight to their place.
      auto [error, count] = co_await stream_->read_some(asio::buffer(out.data() + done, missing));
      if (count > 0 && activity_ != nullptr) activity_->note(LinkActivity::Clock::now());
      done += count;
      // An error that arrives with the last bytes needed is dropped here; the request is complete.
      if (error && done < out.size()) co_return error;
      continue;
    }
    // The buffer is used up at this point, so filling it from the front overwrites nothing unread.
    begin_ = 0;
    auto [error, count] = co_await stream_->read_some(asio::buffer(buffer_));
    end_ = count;
    if (count > 0 && activity_ != nullptr) activity_->note(LinkActivity::Clock::now());
    // Bytes that came with an error are handed out first; the error counts only when a read brings
    // none.
    if (error && count == 0) co_return error;
  }
  co_return std::error_code{};
}

asio::awaitable<Result<WsFrameHeader, TransportError>> WebSocket::read_frame_header() {
  std::array<std::uint8_t, kWsMaxHeaderSize> bytes{};
  if (auto error = co_await read_exactly(std::span(bytes).first(2))) co_return unexpected(read_error(error));
  // The first two bytes tell how long the header is. A masked frame with a 16-bit length has 2 + 2
  // + 4 = 8 bytes, so 6 more are read; an unmasked 5-byte frame has 2, and the second read is
  // empty.
  const std::size_t size = ws_header_size(bytes[0], bytes[1]);
  if (auto error = co_await read_exactly(std::span(bytes).subspan(2, size - 2))) {
    co_return unexpected(read_error(error));
  }
  auto header = parse_ws_frame_header(std::span(bytes).first(size), role_ == WsRole::Server);
  if (!header) co_return unexpected(co_await refuse(kWsCloseProtocolError, ws_fault_text(header.error())));
  co_return *header;
}

// Appends to `into`, so the fragments of a message collect in one buffer.
asio::awaitable<Status<TransportError>> WebSocket::read_payload(const WsFrameHeader& header, ByteVector& into) {
  // The buffer grows as bytes arrive (doubling from 64 KiB), so a frame that
  // announces megabytes costs memory only once the peer really sends them.
  const std::size_t start = into.size();
  const std::size_t length = static_cast<std::size_t>(header.payload_length);
  while (into.size() - start < length) {
    const std::size_t filled = into.size();
    // A 200 KiB payload is read in steps that end at 64, 128 and 200 KiB.
    const std::size_t target = start + std::min(length, std::max(kFirstMessageChunk, 2 * (filled - start)));
    into.resize(target);
    if (auto error = co_await read_exactly(std::span(into).subspan(filled, target - filled))) {
      // Plain eof inside a payload means a message was cut short, so it is reported as Io "early
      // eof" and not as an orderly close.
      co_return unexpected(error == asio::error::eof ? TransportError::early_eof() : read_error(error));
    }
  }
  // Each frame has its own mask, applied from its first payload byte. Starting at `start` leaves
  // earlier fragments alone; a second XOR would garble them.
  if (header.mask) apply_ws_mask(std::span(into).subspan(start), *header.mask);
  co_return Ok{};
}

asio::awaitable<Result<WsMessage, TransportError>> WebSocket::read_message() {
  WsMessageAssembler message(max_message_size_);
  for (;;) {
    auto header = co_await read_frame_header();
    if (!header) co_return unexpected(std::move(header).error());

    if (is_control(header->opcode)) {
      // Control frames may come between the fragments of a message, so their payload gets its own
      // buffer and leaves `message` untouched.
      ByteVector payload;
      auto read = co_await read_payload(*header, payload);
      if (!read) co_return unexpected(std::move(read).error());
      if (header->opcode == WsOpcode::Ping) {
        // The Pong waits for its turn like any other frame, so reading pauses while another write
        // is under way. If our Close has already gone out, the Pong fails and ends the reader.
        auto answered = co_await write_frame(WsOpcode::Pong, payload);
        if (!answered) co_return unexpected(std::move(answered).error());
      } else if (header->opcode == WsOpcode::Close) {
        // Echo the peer's code (RFC 6455, 5.5.1), then the reader is done.
        co_await close(ws_close_echo_code(payload), "");
        co_return unexpected(TransportError::connection_closed());
      }
      continue;  // a pong: nothing asked for it
    }

    // The header is judged before the payload is read, so a refused frame takes up no buffer
    // space.
    if (auto refusal = message.begin_frame(*header)) co_return unexpected(co_await refuse(*refusal));
    auto read = co_await read_payload(*header, message.data());
    if (!read) co_return unexpected(std::move(read).error());
    if (auto whole = message.end_frame(*header)) co_return std::move(*whole);
  }
}

// Encodes the frame first and then waits for the turn, so the token is held only while sending. A
// client draws a fresh random mask for each frame; a server sends unmasked.
asio::awaitable<Status<TransportError>> WebSocket::write_frame(WsOpcode opcode, std::span<const std::uint8_t> payload) {
  std::optional<std::array<std::uint8_t, 4>> mask;
  if (role_ == WsRole::Client) {
    mask.emplace();
    randombytes_buf(mask->data(), mask->size());
  }
  const ByteVector frame = encode_ws_frame(opcode, payload, mask);
  asio::error_code error;
  // The channel has room for one token: the first send completes at once, the next waits until
  // TurnHeld takes the token out.
  co_await turn_.async_send(asio::error_code{}, true, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return unexpected(TransportError::connection_closed());
  // Made only once our own token is in; any earlier, a failed wait would remove another writer's
  // token.
  const TurnHeld held{turn_};
  // Checked with the turn held, because a Close may have gone out during the wait and no frame may
  // follow it. This also stops a second Close.
  if (close_sent_) co_return unexpected(TransportError::connection_closed());
  if (opcode == WsOpcode::Close) close_sent_ = true;
  if (auto write_error = co_await stream_->write_all(frame)) co_return unexpected(TransportError::io(write_error));
  co_return Ok{};
}

asio::awaitable<Status<TransportError>> WebSocket::write_message(WsOpcode opcode,
                                                                 std::span<const std::uint8_t> payload) {
  co_return co_await write_frame(opcode, payload);
}

// Waiting for the turn lets a frame in progress finish before the sending side is shut. The
// shutdown follows even when the Close could not be sent.
asio::awaitable<void> WebSocket::close(std::uint16_t code, std::string_view reason) {
  const ByteVector payload = ws_close_payload(code, reason);
  auto sent = co_await write_frame(WsOpcode::Close, payload);
  (void)sent;  // a peer that is gone needs no Close
  stream_->shutdown_send();
}

// Returns the error for the caller to pass on as its own result. `why` is a view used after the
// coroutine has started, so its text must live until the await ends.
asio::awaitable<TransportError> WebSocket::refuse(std::uint16_t code, std::string_view why) {
  const std::string text = "WebSocket: " + std::string(why);
  log::get(kLogTarget)->warn("closed the WebSocket from {}: {}", peer_, why);
  co_await close(code, why);
  co_return TransportError::io(text);
}

// ---- as a frame transport ----------------------------------------------------

namespace {

class WebSocketFrameTransport final : public FrameTransport {
 public:
  explicit WebSocketFrameTransport(std::unique_ptr<WebSocket> socket) : socket_(std::move(socket)) {}

  asio::any_io_executor executor() override { return socket_->stream().executor(); }

  asio::awaitable<Result<StreamFrame, TransportError>> read_frame(LinkActivity* activity) override {
    socket_->note_activity_in(activity);
    auto message = co_await socket_->read_message();
    if (!message) co_return unexpected(std::move(message).error());
    auto frame = stream_frame_of_message(*message);
    if (frame) co_return std::move(*frame);
    // A message of the wrong kind carries a refusal, which closes the WebSocket with its code.
    // Bytes that fail to parse as a stream frame are returned as a Frame error, with no Close sent
    // from here.
    if (frame.error().refusal) co_return unexpected(co_await socket_->refuse(*frame.error().refusal));
    co_return unexpected(TransportError::frame(std::move(frame.error().frame_error)));
  }

  asio::awaitable<Status<TransportError>> write_frame(const StreamFrame& frame) override {
    const ByteVector bytes = encode_frame(frame);
    co_return co_await socket_->write_message(WsOpcode::Binary, bytes);
  }

  asio::awaitable<void> finish_sending() override { co_await socket_->close(kWsCloseNormal, ""); }

  void stop_reading() override { socket_->stream().shutdown_receive(); }

 private:
  std::unique_ptr<WebSocket> socket_;
};

}  // namespace

std::shared_ptr<FrameTransport> websocket_frame_transport(std::unique_ptr<WebSocket> socket) {
  return std::make_shared<WebSocketFrameTransport>(std::move(socket));
}

}  // namespace quillonex
