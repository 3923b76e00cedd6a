#include "transport/framing.h"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/log.h"

namespace quillonex {
namespace {

using asio::ip::tcp;
using framing_detail::IncomingChannel;
using framing_detail::OutgoingChannel;

constexpr std::string_view kLogTarget = "quillonex_transport::framing";
constexpr std::size_t kFirstPayloadChunk = 64 * 1024;

// Reads exactly buffer.size() bytes, noting each arrival in `activity`;
// returns the error and the count read.
asio::awaitable<std::pair<asio::error_code, std::size_t>> read_exactly(tcp::socket& socket, asio::mutable_buffer buffer,
                                                                        LinkActivity* activity) {
  asio::error_code error;
  if (activity == nullptr) {
    // asio::read retries interrupted reads itself.
    const std::size_t count = co_await asio::async_read(socket, buffer, asio::redirect_error(asio::use_awaitable, error));
    co_return std::pair{error, count};
  }
  std::size_t count = 0;
  while (count < buffer.size() && !error) {
    count += co_await socket.async_read_some(buffer + count, asio::redirect_error(asio::use_awaitable, error));
    activity->note(LinkActivity::Clock::now());
  }
  co_return std::pair{error, count};
}

}  // namespace

asio::awaitable<Result<StreamFrame, TransportError>> read_frame(tcp::socket& socket, LinkActivity* activity) {
  std::array<std::uint8_t, kFrameHeaderSize> header_bytes;
  auto [header_error, header_count] = co_await read_exactly(socket, asio::buffer(header_bytes), activity);
  if (header_error == asio::error::eof) co_return unexpected(TransportError::connection_closed());
  if (header_error) co_return unexpected(TransportError::io(header_error));
  (void)header_count;

  auto header = parse_frame_header(header_bytes);
  if (!header) co_return unexpected(TransportError::frame(std::move(header).error()));

  // The buffer grows as bytes arrive (doubling from 64 KiB), so a header that
  // announces 16 MiB costs memory only once the peer really sends it.
  ByteVector payload;
  const std::size_t length = header->payload_length;
  while (payload.size() < length) {
    const std::size_t filled = payload.size();
    payload.resize(std::min(length, std::max(kFirstPayloadChunk, 2 * filled)));
    auto [payload_error, payload_count] =
        co_await read_exactly(socket, asio::buffer(payload.data() + filled, payload.size() - filled), activity);
    (void)payload_count;
    if (payload_error == asio::error::eof) co_return unexpected(TransportError::early_eof());
    if (payload_error) co_return unexpected(TransportError::io(payload_error));
  }
  co_return frame_from_header(*header, SharedBytes(std::move(payload)));
}

asio::awaitable<Status<TransportError>> write_frame(tcp::socket& socket, const StreamFrame& frame) {
  const ByteVector bytes = encode_frame(frame);
  asio::error_code error;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return unexpected(TransportError::io(error));
  co_return Ok{};
}

// ---- the two tasks ---------------------------------------------------------

namespace {

// What the reader does with one frame read from the network: pass it on,
// open it, or drop it (plaintext other than RelayControl on an encrypted link).
std::optional<LinkItem> route_incoming(StreamFrame frame, FrameCipher* cipher) {
  if (!cipher) return LinkItem(std::move(frame));
  if (frame.packet_type == PacketType::EncryptedEnvelope) return cipher->open(frame);
  if (frame.packet_type == PacketType::RelayControl) return LinkItem(std::move(frame));
  return std::nullopt;
}

// TCP: frames back to back in the byte stream.
class TcpFrameTransport final : public FrameTransport {
 public:
  explicit TcpFrameTransport(tcp::socket socket) : socket_(std::move(socket)) {}
  asio::any_io_executor executor() override { return socket_.get_executor(); }
  asio::awaitable<Result<StreamFrame, TransportError>> read_frame(LinkActivity* activity) override {
    co_return co_await quillonex::read_frame(socket_, activity);
  }
  asio::awaitable<Status<TransportError>> write_frame(const StreamFrame& frame) override {
    co_return co_await quillonex::write_frame(socket_, frame);
  }
  asio::awaitable<void> finish_sending() override {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }
  void stop_reading() override {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_receive, ignored);
  }

 private:
  tcp::socket socket_;
};

asio::awaitable<void> read_frames(std::shared_ptr<FrameTransport> transport, std::shared_ptr<FrameCipher> cipher,
                                  std::shared_ptr<IncomingChannel> incoming, std::shared_ptr<LinkActivity> activity) {
  for (;;) {
    auto frame = co_await transport->read_frame(activity.get());
    const bool read_failed = !frame.has_value();
    std::optional<LinkItem> item =
        read_failed ? LinkItem(unexpected(std::move(frame).error())) : route_incoming(std::move(frame).value(), cipher.get());
    if (!item) continue;
    asio::error_code error;
    co_await incoming->async_send(asio::error_code{}, std::move(item), asio::redirect_error(asio::use_awaitable, error));
    // Receiver gone, or the link's end delivered. The channel stays open so
    // the session still takes what is queued (closing would discard it).
    if (error || read_failed) break;
  }
}

// Seals `frame` when the link is encrypted; RelayControl always goes in the clear.
Result<StreamFrame, TransportError> prepare_outgoing(StreamFrame frame, FrameCipher* cipher) {
  if (!cipher || frame.packet_type == PacketType::RelayControl) return frame;
  auto sealed = cipher->seal(frame);
  if (!sealed) return unexpected(std::move(sealed).error());
  return StreamFrame{
      .version = kProtocolVersion,
      .packet_type = PacketType::EncryptedEnvelope,
      .flags = FLAG_ENCRYPTED,
      .sequence = frame.sequence,
      .timestamp_us = frame.timestamp_us,
      .payload = SharedBytes(std::move(*sealed)),
  };
}

asio::awaitable<void> write_frames(std::shared_ptr<FrameTransport> transport, std::shared_ptr<FrameCipher> cipher,
                                   std::shared_ptr<OutgoingChannel> outgoing) {
  const auto logger = log::get(kLogTarget);
  for (;;) {
    asio::error_code error;
    std::optional<StreamFrame> frame =
        co_await outgoing->async_receive(asio::redirect_error(asio::use_awaitable, error));
    if (error || !frame) break;  // every sender is gone
    auto wire = prepare_outgoing(std::move(*frame), cipher.get());
    if (!wire) {
      logger->error("encrypt error: {}", wire.error().text());
      break;
    }
    auto written = co_await transport->write_frame(*wire);
    if (!written) {
      logger->debug("writer task ended: {}", written.error().text());
      break;
    }
  }
  // Senders see the end at their next send.
  outgoing->close();
  co_await transport->finish_sending();
}

}  // namespace

// ---- queue ends ------------------------------------------------------------

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    finish();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

FrameSender::~FrameSender() { finish(); }

void FrameSender::finish() {
  if (!channel_) return;
  // The end marker queues behind every frame already sent, so the writer
  // drains them first. It waits for room like any frame; if the writer ends
  // meanwhile, the channel closes and the wait ends with it.
  auto channel = std::move(channel_);
  if (!channel->try_send(asio::error_code{}, std::nullopt)) {
    auto executor = channel->get_executor();
    asio::co_spawn(
        executor,
        [channel]() -> asio::awaitable<void> {
          asio::error_code ignored;
          co_await channel->async_send(asio::error_code{}, std::nullopt,
                                       asio::redirect_error(asio::use_awaitable, ignored));
        },
        asio::detached);
  }
}

asio::awaitable<bool> FrameSender::send(StreamFrame frame) {
  if (!channel_) co_return false;
  asio::error_code error;
  co_await channel_->async_send(asio::error_code{}, std::optional<StreamFrame>(std::move(frame)),
                                asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

bool FrameSender::try_send(StreamFrame frame) {
  return channel_ && channel_->try_send(asio::error_code{}, std::optional<StreamFrame>(std::move(frame)));
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
  if (this != &other) {
    finish();
    channel_ = std::move(other.channel_);
    on_drop_ = std::move(other.on_drop_);
  }
  return *this;
}

FrameReceiver::~FrameReceiver() { finish(); }

void FrameReceiver::finish() {
  if (!channel_) return;
  // Closing wakes only waiting receivers; a reader suspended on a full queue
  // is woken by cancelling, so it ends and releases the socket and its frames.
  channel_->close();
  channel_->cancel();
  channel_.reset();
  if (on_drop_) std::exchange(on_drop_, nullptr)();
}

asio::awaitable<std::optional<LinkItem>> FrameReceiver::receive() {
  if (!channel_) co_return std::nullopt;
  asio::error_code error;
  auto item = co_await channel_->async_receive(asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  co_return item;
}

void FrameReceiver::receive_then(std::function<void(std::optional<LinkItem>)> handler) {
  if (!channel_) {
    handler(std::nullopt);
    return;
  }
  channel_->async_receive([handler = std::move(handler)](asio::error_code error, std::optional<LinkItem> item) {
    handler(error ? std::nullopt : std::move(item));
  });
}

std::optional<LinkItem> FrameReceiver::try_receive() {
  std::optional<LinkItem> result;
  if (channel_) {
    channel_->try_receive([&result](asio::error_code error, std::optional<LinkItem> item) {
      if (!error) result = std::move(item);
    });
  }
  return result;
}

std::shared_ptr<FrameTransport> tcp_frame_transport(tcp::socket socket) {
  return std::make_shared<TcpFrameTransport>(std::move(socket));
}

FramedLink spawn_framed_link(tcp::socket socket, std::shared_ptr<FrameCipher> cipher) {
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  return spawn_framed_link(tcp_frame_transport(std::move(socket)), std::move(cipher));
}

FramedLink spawn_framed_link(std::shared_ptr<FrameTransport> transport, std::shared_ptr<FrameCipher> cipher) {
  auto executor = transport->executor();
  auto outgoing = std::make_shared<OutgoingChannel>(executor, kOutgoingQueueSize);
  auto incoming = std::make_shared<IncomingChannel>(executor, kIncomingQueueSize);

  auto activity = std::make_shared<LinkActivity>();
  asio::co_spawn(executor, read_frames(transport, cipher, incoming, activity), asio::detached);
  asio::co_spawn(executor, write_frames(transport, cipher, outgoing), asio::detached);

  // Dropping the receiver also cancels a read that waits on the network, so
  // the reader does not linger until the phone closes.
  auto cancel_read = [executor, weak = std::weak_ptr<FrameTransport>(transport)] {
    asio::post(executor, [weak] {
      if (auto transport = weak.lock()) transport->stop_reading();
    });
  };
  return FramedLink{FrameSender(std::move(outgoing)), FrameReceiver(std::move(incoming), std::move(cancel_read)),
                    std::move(activity)};
}

}  // namespace quillonex
