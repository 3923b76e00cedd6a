/*
 * Pairs the rooms one after another with blocking calls on the caller's thread, then switches to
 * coroutines: one per room writes frames to the phone socket, another reads them from the desktop
 * socket, each side on its own io_context. Progress is published through atomic counters, which
 * the caller's thread reads. The calls go join, start, finish. finish lets the senders run out
 * before it waits for the receivers, because the sent counts are final only once no sender runs.
 */
#include "room_load.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "protocol/frame.h"
#include "protocol/relay_message.h"

namespace quillonex::bench {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct RoomLoad::Room {
  Room(asio::io_context& send_io, asio::io_context& receive_io) : phone(send_io), desktop(receive_io) {}
  tcp::socket phone;    // used by the sender thread once streaming
  tcp::socket desktop;  // used by the receiver thread once streaming
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> received{0};
  std::uint32_t next_sequence = 0;  // receiver thread
  // Not atomic, so other threads may read it only after the receiver thread has been joined, as
  // finish does.
  std::uint64_t out_of_sequence = 0;
};

namespace {

// Frames read while joining, blocking.
StreamFrame read_frame_blocking(tcp::socket& socket) {
  // The asio::read calls here take no error_code, so a closed connection throws, and join turns
  // the exception into its error result.
  std::array<std::uint8_t, kFrameHeaderSize> header_bytes;
  asio::read(socket, asio::buffer(header_bytes));
  auto header = parse_frame_header(header_bytes);
  if (!header) throw std::runtime_error("bad frame from the forwarder");
  ByteVector payload(header->payload_length);
  asio::read(socket, asio::buffer(payload));
  return frame_from_header(*header, SharedBytes(std::move(payload)));
}

void connect_from(tcp::socket& socket, const asio::ip::address& source, std::uint16_t port) {
  socket.open(tcp::v4());
  // Binding before connecting fixes the source address, which the system would otherwise choose;
  // port 0 leaves the port to the system.
  socket.bind(tcp::endpoint(source, 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(tcp::no_delay(true));
}

// Registers both sides before waiting on either: these reads block without a timeout, and the wait
// for a ready peer cannot end while the other side is unregistered.
void join_relay_room(RoomLoad::Room& room, int index) {
  const std::string code = "SCALE-" + std::to_string(index);
  for (auto [socket, role] : {std::pair{&room.desktop, PeerRole::Desktop}, std::pair{&room.phone, PeerRole::Phone}}) {
    asio::write(*socket, asio::buffer(encode_frame(
                             relay_control_frame(RelayRegister{code, role, "bench", std::nullopt}, wall_clock_us()))));
  }
  for (tcp::socket* socket : {&room.phone, &room.desktop}) {
    for (;;) {
      const StreamFrame frame = read_frame_blocking(*socket);
      auto message = parse_relay_message(frame.payload);
      if (!message) throw std::runtime_error("bad relay message: " + message.error());
      if (const auto* error = std::get_if<RelayError>(&*message)) throw std::runtime_error(error->message);
      // Other valid messages are read and dropped. Reading whole frames leaves the stream at a
      // frame boundary, where receive_frames expects its first header.
      if (std::holds_alternative<RelayPeerReady>(*message)) break;
    }
  }
}

void join_plain_room(RoomLoad::Room& room, int index) {
  const auto n = static_cast<std::uint32_t>(index);
  for (std::uint8_t role : {0, 1}) {
    // Room 300 is 0x012C, so its phone sends 44, 1, 0, 0, 1.
    const std::uint8_t name[5] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24), role};
    asio::write(role == 0 ? room.desktop : room.phone, asio::buffer(name));
  }
  for (tcp::socket* socket : {&room.phone, &room.desktop}) {
    std::uint8_t signal = 0;
    // This byte must be consumed here, or the desktop's first frame header would be read one byte
    // off.
    asio::read(*socket, asio::buffer(&signal, 1));
  }
}

// One frame every `interval`, the first after `offset` (rooms are spread over
// the interval rather than all sending at once). A late frame is sent at once.
asio::awaitable<void> send_frames(RoomLoad::Room& room, const LoadShape& shape, Clock::duration offset,
                                  const std::atomic<bool>& stopping) {
  // Header and payload lie in one buffer so that a single write sends both; only the header part
  // is rewritten for each frame.
  ByteVector bytes(kFrameHeaderSize + shape.frame_bytes, 0x5a);
  StreamFrame frame{.packet_type = PacketType::VideoFrame, .payload = SharedBytes(ByteVector(shape.frame_bytes))};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = Clock::now() + offset;
  asio::error_code error;
  while (!stopping.load(std::memory_order_relaxed)) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    // Numbering starts at 0, matching the receiver's initial next_sequence, and advances only
    // after a successful write, so the sender itself leaves no gaps.
    frame.sequence = static_cast<std::uint32_t>(room.sent.load(std::memory_order_relaxed));
    frame.timestamp_us = wall_clock_us();
    write_frame_header(frame, std::span<std::uint8_t, kFrameHeaderSize>(bytes.data(), kFrameHeaderSize));
    co_await asio::async_write(room.phone, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    room.sent.fetch_add(1, std::memory_order_relaxed);
    // Advances from the planned time, not from now, so delays do not lower the average rate: after
    // a 100 ms stall about three frames follow back to back.
    next += shape.interval;
  }
}

// Ends only on a read error or a bad header and does not look at the stop flag, so receive_io_ has
// to be stopped to end its thread.
asio::awaitable<void> receive_frames(RoomLoad::Room& room, std::atomic<std::uint64_t>& bytes_received) {
  std::array<std::uint8_t, kFrameHeaderSize> header_bytes;
  ByteVector payload;
  asio::error_code error;
  for (;;) {
    co_await asio::async_read(room.desktop, asio::buffer(header_bytes),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    auto header = parse_frame_header(header_bytes);
    if (!header) co_return;
    payload.resize(header->payload_length);
    co_await asio::async_read(room.desktop, asio::buffer(payload), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    // Counts breaks, not missing frames: 0, 1, 4, 5 adds one, because the expected number restarts
    // from the frame just read.
    if (header->sequence != room.next_sequence) ++room.out_of_sequence;
    room.next_sequence = header->sequence + 1;
    room.received.fetch_add(1, std::memory_order_relaxed);
    bytes_received.fetch_add(kFrameHeaderSize + payload.size(), std::memory_order_relaxed);
  }
}

}  // namespace

RoomLoad::RoomLoad(const LoadShape& shape) : shape_(shape) {}

RoomLoad::~RoomLoad() { stop_threads(); }

Result<std::unique_ptr<RoomLoad>, std::string> RoomLoad::join(ForwarderKind kind, std::uint16_t port,
                                                              const LoadShape& shape) {
  std::unique_ptr<RoomLoad> load(new RoomLoad(shape));
  try {
    for (int i = 0; i < shape.rooms; ++i) {
      auto room = std::make_unique<Room>(load->send_io_, load->receive_io_);
      const asio::ip::address_v4 source(asio::ip::address_v4::bytes_type{
          127, 0, static_cast<std::uint8_t>(1 + i / 250), static_cast<std::uint8_t>(1 + i % 250)});
      connect_from(room->desktop, source, port);
      connect_from(room->phone, source, port);
      if (kind == ForwarderKind::Relay) {
        join_relay_room(*room, i);
      } else {
        join_plain_room(*room, i);
      }
      load->rooms_.push_back(std::move(room));
    }
  } catch (const std::exception& error) {
    // A room is added only once paired, so the size is the index of the room that failed.
    return unexpected("joining room " + std::to_string(load->rooms_.size()) + ": " + error.what());
  }
  return load;
}

void RoomLoad::start() {
  // Converting to clock ticks before dividing keeps the fraction of a microsecond: with nanosecond
  // ticks, 33,333 us over 100 rooms gives 333,330 ns. The room count must not be zero.
  const auto spread = std::chrono::duration_cast<Clock::duration>(shape_.interval) / shape_.rooms;
  for (std::size_t i = 0; i < rooms_.size(); ++i) {
    // The coroutines keep references to the room, shape_ and stopping_, so these must outlive
    // them; locals of start would dangle.
    asio::co_spawn(send_io_, send_frames(*rooms_[i], shape_, spread * static_cast<int>(i), stopping_),
                   asio::detached);
    asio::co_spawn(receive_io_, receive_frames(*rooms_[i], bytes_received_), asio::detached);
  }
  // run returns when no work is left, so the coroutines are spawned first. For the same reason
  // send_io_ stops by itself once the last sender ends, which finish polls for.
  sender_ = std::thread([this] { send_io_.run(); });
  receiver_ = std::thread([this] { receive_io_.run(); });
}

LoadOutcome RoomLoad::finish(std::chrono::milliseconds limit) {
  stopping_ = true;
  // One deadline covers both waits, so a slow end of sending leaves less time for arrivals.
  const auto deadline = Clock::now() + limit;
  // Every sender ends after its current frame.
  while (!send_io_.stopped() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto all_arrived = [this] {
    for (const auto& room : rooms_) {
      if (room->received.load() < room->sent.load()) return false;
    }
    return true;
  };
  while (!all_arrived() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Joining comes before the totals are read, so that the counters no longer change.
  stop_threads();
  LoadOutcome outcome;
  for (const auto& room : rooms_) {
    outcome.frames_sent += room->sent;
    outcome.frames_received += room->received;
    outcome.frames_out_of_sequence += room->out_of_sequence;
  }
  return outcome;
}

std::uint64_t RoomLoad::frames_in_flight() const {
  std::uint64_t in_flight = 0;
  for (const auto& room : rooms_) {
    // A frame may arrive before its write is counted as sent: not in flight.
    const std::uint64_t received = room->received.load();
    const std::uint64_t sent = room->sent.load();
    // The clamp prevents unsigned wrap-around: 10 received with 9 sent counts as 0.
    in_flight += sent - std::min(received, sent);
  }
  return in_flight;
}

// Can be called repeatedly, and before start: finish calls it and the destructor calls it again,
// when the threads are no longer joinable. Destroying a joinable std::thread would terminate the
// program.
void RoomLoad::stop_threads() {
  stopping_ = true;
  send_io_.stop();
  receive_io_.stop();
  if (sender_.joinable()) sender_.join();
  if (receiver_.joinable()) receiver_.join();
}

}  // namespace quillonex::bench
