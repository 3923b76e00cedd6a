// What the relay adds to a stream's frame latency: a 1080p30-sized stream
// (33,333-byte frames, 8 Mbit/s, 30 frames a second) from a "phone" to a
// "desktop" on loopback, once over a direct TCP connection and once through
// quillonex_relay's room logic, in alternating rounds of the same run.
// Prints the one-way latency median and 99th percentile of each path and the
// difference (relay minus direct).
//   build/bench/relay_latency_bench [--rounds N] [--frames N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "protocol/relay_message.h"
#include "tools/relay/relay_server.h"

namespace {

using namespace quillonex;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// 33,333 bytes x 8 bits x 30 frames is 7,999,920 bits a second.
constexpr std::size_t kFrameBytes = 33'333;
constexpr auto kFrameInterval = std::chrono::microseconds(33'333);

// Returns once the whole frame is handed to the socket. This overload of asio::write throws on
// failure, so a broken connection ends the run.
void write_frame_blocking(tcp::socket& socket, const StreamFrame& frame) {
  const ByteVector bytes = encode_frame(frame);
  asio::write(socket, asio::buffer(bytes));
}

StreamFrame read_frame_blocking(tcp::socket& socket) {
  ByteVector bytes(kFrameHeaderSize);
  asio::read(socket, asio::buffer(bytes));
  // The payload length is little-endian at header offset 20: 33,333 arrives as 0x35, 0x82, 0, 0.
  // The top byte is widened to unsigned first, since shifting a promoted int by 24 could reach its
  // sign bit.
  const std::uint32_t length = bytes[20] | bytes[21] << 8 | bytes[22] << 16 | std::uint32_t{bytes[23]} << 24;
  bytes.resize(kFrameHeaderSize + length);
  asio::read(socket, asio::buffer(bytes.data() + kFrameHeaderSize, length));
  return std::move(*decode_frame(bytes));
}

// One-way latencies in milliseconds of `frames` frames sent at 30 a second.
std::vector<double> stream(tcp::socket& phone, tcp::socket& desktop, int frames) {
  // Only the receiver thread writes this vector, and it is read after join(), so it needs no lock.
  std::vector<double> latencies;
  std::thread receiver([&] {
    for (int i = 0; i < frames; ++i) {
      const StreamFrame frame = read_frame_blocking(desktop);
      // The first 8 payload bytes carry the sender's steady_clock reading. Both ends run in this
      // process, so the two readings share one clock and can be subtracted; dividing by 1e6 takes
      // nanosecond ticks to milliseconds.
      std::int64_t sent = 0;
      std::memcpy(&sent, frame.payload.data(), sizeof sent);
      const auto now = Clock::now().time_since_epoch().count();
      latencies.push_back(static_cast<double>(now - sent) / 1e6);
    }
  });
  auto next = Clock::now();
  for (int i = 0; i < frames; ++i) {
    ByteVector payload(kFrameBytes, static_cast<std::uint8_t>(i));
    // Stamped before encoding, so the latency covers encoding, sending, receiving and decoding on
    // both paths alike.
    const std::int64_t stamp = Clock::now().time_since_epoch().count();
    std::memcpy(payload.data(), &stamp, sizeof stamp);
    write_frame_blocking(phone, StreamFrame{.packet_type = PacketType::VideoFrame, .timestamp_us = wall_clock_us(),
                                            .payload = SharedBytes(std::move(payload))});
    // The due time advances by a fixed step from the start, not from the end of the write, so a
    // slow send shortens the next sleep instead of shifting all later frames.
    next += kFrameInterval;
    std::this_thread::sleep_until(next);
  }
  receiver.join();
  return latencies;
}

// Registers `socket` in the room and reads until PeerReady.
void join(tcp::socket& socket, PeerRole role) {
  write_frame_blocking(socket, relay_control_frame(RelayRegister{"BENCH-ROOM", role, "bench", std::nullopt}, 0));
  // Messages other than PeerReady are read and dropped, leaving the socket at the start of the
  // streamed frames.
  for (;;) {
    const StreamFrame frame = read_frame_blocking(socket);
    auto message = parse_relay_message(frame.payload);
    if (message && std::holds_alternative<RelayPeerReady>(*message)) return;
  }
}

// Takes a copy to sort and truncates the index: for 450 values, p = 0.99 gives 444.51 and so
// element 444. The list must not be empty, as size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int frames = 150;
  // Options are read as name and value pairs; an unknown pair is skipped, and so is a last name
  // without a value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (std::string(argv[i]) == "--frames") frames = std::stoi(argv[i + 1]);
  }
  const auto loopback = asio::ip::make_address("127.0.0.1");

  asio::io_context relay_io;
  relay::RelayConfig config;
  config.bind_address = loopback;
  // Port 0 lets the system choose a free port, read back later through tcp_port().
  config.tcp_port = 0;
  auto server = relay::RelayServer::open(relay_io.get_executor(), config);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  (*server)->start();
  // The relay has its own context and thread because the main thread blocks in its socket calls.
  // start() comes first, since run() returns when its context has no work.
  std::thread relay_thread([&] { relay_io.run(); });

  asio::io_context io;
  std::vector<double> direct_all;
  std::vector<double> relay_all;
  for (int round = 0; round < rounds; ++round) {
    {
      tcp::acceptor acceptor(io, tcp::endpoint(loopback, 0));
      tcp::socket phone(io);
      // Connecting before accept() works on one thread because the listening socket's backlog
      // completes the connection.
      phone.connect(acceptor.local_endpoint());
      tcp::socket desktop = acceptor.accept();
      // Without no_delay, small segments could be held back waiting for acknowledgements, which
      // would show up as latency.
      phone.set_option(tcp::no_delay(true));
      desktop.set_option(tcp::no_delay(true));
      auto latencies = stream(phone, desktop, frames);
      direct_all.insert(direct_all.end(), latencies.begin(), latencies.end());
    }
    {
      const tcp::endpoint relay_address(loopback, (*server)->tcp_port());
      tcp::socket desktop(io);
      tcp::socket phone(io);
      desktop.connect(relay_address);
      phone.connect(relay_address);
      desktop.set_option(tcp::no_delay(true));
      phone.set_option(tcp::no_delay(true));
      // Each join() blocks until PeerReady, so the two registrations run side by side; one after
      // the other, the first could wait for a peer that had not registered yet.
      std::thread desktop_join([&] { join(desktop, PeerRole::Desktop); });
      join(phone, PeerRole::Phone);
      desktop_join.join();
      auto latencies = stream(phone, desktop, frames);
      relay_all.insert(relay_all.end(), latencies.begin(), latencies.end());
    }
  }
  // Makes run() return on the relay thread, so that the join below can finish.
  relay_io.stop();
  relay_thread.join();

  const double direct_median = percentile(direct_all, 0.5), direct_p99 = percentile(direct_all, 0.99);
  const double relay_median = percentile(relay_all, 0.5), relay_p99 = percentile(relay_all, 0.99);
  std::printf("frames per path: %zu (%d rounds of %d, %zu bytes at 30 fps)\n", direct_all.size(), rounds, frames,
              kFrameBytes);
  std::printf("direct: median %.3f ms, p99 %.3f ms\n", direct_median, direct_p99);
  std::printf("relay:  median %.3f ms, p99 %.3f ms\n", relay_median, relay_p99);
  // These are differences between the percentiles of two pooled sets, not percentiles of per-frame
  // differences: medians of 0.10 and 0.18 ms would print 0.080.
  std::printf("added by the relay: median %.3f ms, p99 %.3f ms\n", relay_median - direct_median, relay_p99 - direct_p99);
  return 0;
}
