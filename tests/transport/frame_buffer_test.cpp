// How much the reader allocates for a frame whose bytes have not arrived.
// This program replaces operator new to see the largest single request.
#include "transport/framing.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>

namespace {
// Constant-initialised, so allocations made before main already find it at zero.
std::atomic<std::size_t> largest_request{0};
}  // namespace

// Array new ends up here too, since its default version calls this one. A failed exchange reloads
// `seen`, so the loop ends once this size is stored or one at least as large is found.
void* operator new(std::size_t size) {
  std::size_t seen = largest_request.load();
  while (size > seen && !largest_request.compare_exchange_weak(seen, size)) {
  }
  // malloc(0) may return null, which would be taken for a failure here, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quillonex {
namespace {

using asio::ip::tcp;

// Encodes an empty frame to get a valid header, then overwrites bytes 20 to 23 with the length,
// lowest byte first: 65536 becomes 00 00 01 00.
ByteVector header_announcing(std::uint32_t length) {
  ByteVector bytes = encode_frame(StreamFrame{.packet_type = PacketType::VideoFrame, .payload = {}});
  bytes.resize(kFrameHeaderSize);
  for (int i = 0; i < 4; ++i) bytes[20 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  return bytes;
}

TEST(FrameBuffer, GrowsWithTheBytesThatArriveNotWithTheAnnouncedLength) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket peer(io);
  peer.connect(acceptor.local_endpoint());
  tcp::socket reader_side = acceptor.accept();

  // The largest frame there is, of which only the first 100 bytes ever come.
  ByteVector bytes = header_announcing(static_cast<std::uint32_t>(kMaxPayloadSize));
  bytes.resize(bytes.size() + 100, 0xAB);
  asio::write(peer, asio::buffer(bytes));

  // Reset only now, so that what gtest, the sockets and `bytes` asked for before is left out of
  // the maximum.
  largest_request = 0;
  auto frame = asio::co_spawn(io, read_frame(reader_side), asio::use_future);
  io.run_for(std::chrono::milliseconds(200));  // the read is waiting for more
  // Ends the stream inside the payload, so the pending read can finish; without it the loop below
  // would go on waiting.
  peer.close();
  while (frame.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  EXPECT_EQ(frame.get().error().kind, TransportError::Kind::Io);  // early eof
  EXPECT_LT(largest_request.load(), std::size_t{1} << 20);
}

TEST(FrameBuffer, LargeFramesStillArriveWhole) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket peer(io);
  peer.connect(acceptor.local_endpoint());
  tcp::socket reader_side = acceptor.accept();
  for (const std::size_t size : {std::size_t{1}, std::size_t{65536}, std::size_t{65537}, std::size_t{3'000'001}}) {
    SCOPED_TRACE(size);
    ByteVector payload(size);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which the cast turns into 1.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const StreamFrame sent{.packet_type = PacketType::VideoFrame, .sequence = 5, .payload = SharedBytes(payload)};
    auto frame = asio::co_spawn(io, read_frame(reader_side), asio::use_future);
    // Runs beside the read, because a frame larger than the socket buffers can only be written as
    // the reader empties them.
    auto written = asio::co_spawn(io, write_frame(peer, sent), asio::use_future);
    io.restart();
    while (frame.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    auto got = frame.get();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->sequence, 5u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got->payload.data(), got->payload.data() + got->payload.size()));
    EXPECT_EQ(got->payload.size(), size);
    while (written.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  }
}

}  // namespace
}  // namespace quillonex
