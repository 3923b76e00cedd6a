// The relay scale benchmark's load: rooms each holding a "phone" that sends
// a video-sized frame at a fixed rate and a "desktop" that receives it
// through the forwarding server, and counts what arrives.
//
// Every room's two connections come from a source address of their own
// (127.0.x.y), as from separate users, so the relay's per-address cap does
// not apply. The frames are the stream's frame format with the sequence
// numbered per room; the receiver checks that each arrives once, in order.
//
// Threads: the joins run on the caller's thread; then the senders run on one
// thread of their own and the receivers on another. The object owns both
// threads and every socket; the destructor stops and joins the threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>

#include "base/result.h"

namespace quillonex::bench {

enum class ForwarderKind { Relay, Plain };

struct LoadShape {
  int rooms = 100;
  std::size_t frame_bytes = 33'333;                // payload of one frame
  std::chrono::microseconds interval{33'333};      // 30 frames a second: 8 Mbit/s a room
};

struct LoadOutcome {
  std::uint64_t frames_sent = 0;
  std::uint64_t frames_received = 0;
  std::uint64_t frames_out_of_sequence = 0;  // a number skipped or repeated
};

class RoomLoad {
 public:
  // Connects and pairs every room on the server at 127.0.0.1:`port`.
  static Result<std::unique_ptr<RoomLoad>, std::string> join(ForwarderKind kind, std::uint16_t port,
                                                            const LoadShape& shape);
  ~RoomLoad();
  RoomLoad(const RoomLoad&) = delete;
  RoomLoad& operator=(const RoomLoad&) = delete;

  void start();
  // Bytes (headers included) the desktops have received so far. Any thread.
  std::uint64_t bytes_received() const { return bytes_received_.load(std::memory_order_relaxed); }
  // Frames written by the phones less frames read by the desktops, now: the
  // backlog inside the forwarder and the sockets. Any thread.
  std::uint64_t frames_in_flight() const;
  // Stops sending, waits up to `limit` for every sent frame to arrive, and
  // stops the threads.
  LoadOutcome finish(std::chrono::milliseconds limit);

  struct Room;

 private:
  explicit RoomLoad(const LoadShape& shape);
  void stop_threads();

  LoadShape shape_;
  asio::io_context send_io_;
  asio::io_context receive_io_;
  std::vector<std::unique_ptr<Room>> rooms_;  // destroyed before the io_contexts
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::thread sender_;
  std::thread receiver_;
};

}  // namespace quillonex::bench
