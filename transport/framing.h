// The framed link: per connection one reader task and one writer task on the
// asynchronous run time, handing frames over through two queues.
//
//   phone ──frames──> read_frames ──(open envelopes)──> incoming (8 items) ──> session
//   session ──> outgoing (64 frames) ──> write_frames ──(seal)──frames──> phone
//
// The frames travel over a FrameTransport (frame_transport.h): a TCP stream
// (every path to the app) or the browser phone's WebSocket.
//
// Ownership: the two tasks share the transport (reader only reads, writer
// only writes) and the optional cipher. The session owns the two queue ends:
//   - dropping the FrameSender lets the writer drain what is queued, then
//     finish the transport's sending (half-close) and end;
//   - dropping the FrameReceiver ends the reader (its pending read is cancelled).
// The transport (its socket) is closed when both tasks have ended.
// Drop the queue ends while the link's io_context still runs (or before it
// ever ran): its tasks need it to drain and close. A stopped io_context that
// is destroyed destroys pending tasks undrained, closing the socket.
//
// Threads: the queue ends may be used from any thread, but their awaitable
// operations run on the link's executor.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/frame.h"
#include "base/result.h"
#include "transport/frame_cipher.h"
#include "transport/frame_transport.h"
#include "transport/link_activity.h"
#include "transport/transport_error.h"

namespace quillonex {

inline constexpr std::size_t kIncomingQueueSize = 8;
inline constexpr std::size_t kOutgoingQueueSize = 64;

// Reads exactly one frame: ConnectionClosed when the stream ends inside the
// header, Io "early eof" when it ends inside the payload, Frame for a bad
// header. With `activity`, every read that brings bytes is noted there.
asio::awaitable<Result<StreamFrame, TransportError>> read_frame(asio::ip::tcp::socket& socket,
                                                                LinkActivity* activity = nullptr);
// Writes encode_frame(frame) completely.
asio::awaitable<Status<TransportError>> write_frame(asio::ip::tcp::socket& socket, const StreamFrame& frame);

// One item of the incoming queue: a frame, or the error that ends the link.
using LinkItem = Result<StreamFrame, TransportError>;

namespace framing_detail {
// Items travel wrapped in optional: a channel needs a default-constructible
// value; an empty outgoing item is the sender's end marker.
using OutgoingChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<StreamFrame>)>;
using IncomingChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<LinkItem>)>;
}  // namespace framing_detail

// The sending end of the outgoing queue. Move-only; its destruction ends the
// writer once the frames queued before it are written.
class FrameSender {
 public:
  FrameSender() = default;
  explicit FrameSender(std::shared_ptr<framing_detail::OutgoingChannel> channel) : channel_(std::move(channel)) {}
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&& other) noexcept;
  ~FrameSender();

  // Queues a frame, waiting while the queue is full. False when the writer has ended.
  asio::awaitable<bool> send(StreamFrame frame);
  // Queues a frame if there is room now. False when full or ended.
  bool try_send(StreamFrame frame);
  bool is_open() const { return channel_ && channel_->is_open(); }

 private:
  void finish();
  std::shared_ptr<framing_detail::OutgoingChannel> channel_;
};

// The receiving end of the incoming queue. Move-only; its destruction ends the reader.
class FrameReceiver {
 public:
  FrameReceiver() = default;
  FrameReceiver(std::shared_ptr<framing_detail::IncomingChannel> channel, std::function<void()> on_drop)
      : channel_(std::move(channel)), on_drop_(std::move(on_drop)) {}
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&& other) noexcept;
  ~FrameReceiver();

  // The next item; nothing once this end is dropped. The reader's last item
  // is always the error that ended it.
  asio::awaitable<std::optional<LinkItem>> receive();
  // The next item if one is waiting now.
  std::optional<LinkItem> try_receive();
  // Starts one receive that stays pending until an item comes, then calls
  // `handler` with it on the link's executor (nothing once the queue has
  // ended or this end is dropped). One at a time; while it is pending the
  // queue is empty. It is never cancelled by its caller, so the queue keeps
  // its buffering (a waiting receive that is cancelled leaves this Asio
  // version's channel unbuffered).
  void receive_then(std::function<void(std::optional<LinkItem>)> handler);

 private:
  void finish();
  std::shared_ptr<framing_detail::IncomingChannel> channel_;
  std::function<void()> on_drop_;
};

struct FramedLink {
  FrameSender outgoing;
  FrameReceiver incoming;
  // The reader's bytes; none on a link fed by other means (then only whole
  // frames show the peer's activity).
  std::shared_ptr<const LinkActivity> activity;
};

// Frames back to back on a TCP stream (read_frame/write_frame above).
std::shared_ptr<FrameTransport> tcp_frame_transport(asio::ip::tcp::socket socket);

// Starts the reader and the writer on the transport's executor and returns
// the two queue ends.
FramedLink spawn_framed_link(std::shared_ptr<FrameTransport> transport, std::shared_ptr<FrameCipher> cipher);
// Switches on TCP no-delay (a failure is ignored), then the same over tcp_frame_transport.
FramedLink spawn_framed_link(asio::ip::tcp::socket socket, std::shared_ptr<FrameCipher> cipher);

}  // namespace quillonex
