#include "transport/framing.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "tests/support/frame_socket.h"

namespace quillonex {
namespace {

using asio::ip::tcp;
using test_support::read_plain_frame;
using namespace std::chrono_literals;

// Long enough for a loaded machine; a link that works is done far sooner.
constexpr auto kPatience = 20s;

// A connected pair of loopback sockets: `link_side` becomes the framed link,
// `peer` plays the phone with plain blocking calls.
struct SocketPair {
  asio::io_context io;
  tcp::socket link_side{io};
  tcp::socket peer{io};

  SocketPair() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    peer.connect(acceptor.local_endpoint());
    link_side = acceptor.accept();
  }

  // Runs `task` on the io_context until it completes, and returns its result.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    return future.get();
  }
};

StreamFrame frame_of(PacketType type, std::string_view text, std::uint32_t sequence = 0) {
  return StreamFrame{.packet_type = type, .sequence = sequence, .timestamp_us = 1000u + sequence,
                     .payload = SharedBytes::copy_of(text)};
}

void write_bytes(tcp::socket& socket, const ByteVector& bytes) { asio::write(socket, asio::buffer(bytes)); }

TEST(ReadFrame, EndOfStreamInsideTheHeaderIsAClosedConnection) {
  for (std::size_t sent : {0u, 12u}) {
    SocketPair pair;
    ByteVector bytes = encode_frame(frame_of(PacketType::Telemetry, "{}"));
    bytes.resize(sent);
    write_bytes(pair.peer, bytes);
    pair.peer.shutdown(tcp::socket::shutdown_send);
    auto result = pair.run(read_frame(pair.link_side));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TransportError::Kind::ConnectionClosed);
    EXPECT_EQ(result.error().text(), "connection closed") << sent << " bytes";
  }
}

TEST(ReadFrame, EndOfStreamInsideThePayloadIsEarlyEof) {
  SocketPair pair;
  ByteVector bytes = encode_frame(frame_of(PacketType::Telemetry, "0123456789"));
  bytes.resize(kFrameHeaderSize + 5);
  write_bytes(pair.peer, bytes);
  pair.peer.shutdown(tcp::socket::shutdown_send);
  auto result = pair.run(read_frame(pair.link_side));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, TransportError::Kind::Io);
  EXPECT_EQ(result.error().text(), "I/O error: early eof");
}

TEST(FramedLink, CarriesFramesBothWaysAndHalfClosesWhenTheSenderIsDropped) {
  SocketPair pair;
  FramedLink link = spawn_framed_link(std::move(pair.link_side), nullptr);
  EXPECT_TRUE(link.outgoing.try_send(frame_of(PacketType::Command, "one", 1)));
  EXPECT_TRUE(link.outgoing.try_send(frame_of(PacketType::Ping, "two", 2)));
  link.outgoing = FrameSender();  // the writer drains both, then half-closes

  std::thread phone([&pair] {
    for (std::uint32_t sequence : {1u, 2u}) EXPECT_EQ(read_plain_frame(pair.peer).sequence, sequence);
    asio::error_code error;
    std::uint8_t byte;
    asio::read(pair.peer, asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);
    write_bytes(pair.peer, encode_frame(frame_of(PacketType::Telemetry, "{}", 9)));
    pair.peer.shutdown(tcp::socket::shutdown_send);
  });
  auto first = pair.run(link.incoming.receive());
  auto second = pair.run(link.incoming.receive());
  phone.join();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->sequence, 9u);
  ASSERT_TRUE(second && !second->has_value());
  EXPECT_EQ(second->error().kind, TransportError::Kind::ConnectionClosed);
}

TEST(FramedLink, BadHeaderEndsTheReaderWithTheFrameError) {
  SocketPair pair;
  FramedLink link = spawn_framed_link(std::move(pair.link_side), nullptr);
  ByteVector bad = encode_frame(frame_of(PacketType::Telemetry, "{}"));
  bad[1] = 'X';
  write_bytes(pair.peer, bad);
  write_bytes(pair.peer, encode_frame(frame_of(PacketType::Telemetry, "{}")));  // never read
  auto item = pair.run(link.incoming.receive());
  ASSERT_TRUE(item && !item->has_value());
  EXPECT_EQ(item->error().text(), "protocol frame error: invalid frame magic bytes");
  EXPECT_FALSE(link.incoming.try_receive());
}

// A reversible stand-in for the session cipher: the envelope is the encoded
// inner frame with every byte flipped, behind a 4-byte tag.
class TestCipher : public FrameCipher {
 public:
  Result<ByteVector, TransportError> seal(const StreamFrame& inner) override {
    ByteVector sealed = {'T', 'E', 'S', 'T'};
    for (std::uint8_t b : encode_frame(inner)) sealed.push_back(static_cast<std::uint8_t>(~b));
    return sealed;
  }
  Result<StreamFrame, TransportError> open(const StreamFrame& envelope) override {
    const auto bytes = envelope.payload.span();
    if (bytes.size() < 4 || bytes[0] != 'T') return unexpected(TransportError::crypto("bad test envelope"));
    ByteVector plain;
    for (std::uint8_t b : bytes.subspan(4)) plain.push_back(static_cast<std::uint8_t>(~b));
    auto inner = decode_frame(plain);
    if (!inner) return unexpected(TransportError::frame(std::move(inner).error()));
    return std::move(*inner);
  }
};

TEST(FramedLink, WithACipherSealsAllButRelayControl) {
  SocketPair pair;
  auto cipher = std::make_shared<TestCipher>();
  FramedLink link = spawn_framed_link(std::move(pair.link_side), cipher);
  const StreamFrame command = frame_of(PacketType::Command, R"({"cmd":1})", 5);
  ASSERT_TRUE(link.outgoing.try_send(command));
  ASSERT_TRUE(link.outgoing.try_send(frame_of(PacketType::RelayControl, "{}", 6)));
  pair.io.restart();
  // The link's tasks keep the io_context busy until it is stopped below.
  std::thread runner([&pair] { pair.io.run(); });

  const StreamFrame envelope = read_plain_frame(pair.peer);
  EXPECT_EQ(envelope.packet_type, PacketType::EncryptedEnvelope);
  EXPECT_EQ(envelope.flags, FLAG_ENCRYPTED);
  EXPECT_EQ(envelope.sequence, 5u);
  EXPECT_EQ(envelope.timestamp_us, command.timestamp_us);
  auto inner = cipher->open(envelope);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->payload.text(), command.payload.text());

  const StreamFrame relay = read_plain_frame(pair.peer);
  EXPECT_EQ(relay.packet_type, PacketType::RelayControl);
  EXPECT_EQ(relay.payload.text(), "{}");
  pair.io.stop();
  runner.join();
}

TEST(FramedLink, WithACipherDropsPlaintextButPassesRelayControlAndOpensEnvelopes) {
  SocketPair pair;
  auto cipher = std::make_shared<TestCipher>();
  FramedLink link = spawn_framed_link(std::move(pair.link_side), cipher);
  const StreamFrame inner = frame_of(PacketType::Telemetry, "sealed", 3);
  const StreamFrame envelope{.packet_type = PacketType::EncryptedEnvelope, .flags = FLAG_ENCRYPTED,
                             .payload = SharedBytes(*cipher->seal(inner))};
  write_bytes(pair.peer, encode_frame(frame_of(PacketType::Telemetry, "plain", 1)));
  write_bytes(pair.peer, encode_frame(frame_of(PacketType::RelayControl, "relay", 2)));
  write_bytes(pair.peer, encode_frame(envelope));
  write_bytes(pair.peer, encode_frame(frame_of(PacketType::EncryptedEnvelope, "garbage", 4)));

  auto relay = pair.run(link.incoming.receive());
  auto opened = pair.run(link.incoming.receive());
  auto broken = pair.run(link.incoming.receive());
  ASSERT_TRUE(relay && relay->has_value());
  EXPECT_EQ((*relay)->payload.text(), "relay");
  ASSERT_TRUE(opened && opened->has_value());
  EXPECT_EQ((*opened)->packet_type, PacketType::Telemetry);
  EXPECT_EQ((*opened)->payload.text(), "sealed");
  ASSERT_TRUE(broken && !broken->has_value());
  EXPECT_EQ(broken->error().text(), "encryption/decryption error: bad test envelope");
}

TEST(FramedLink, WithoutACipherEnvelopesArriveUnopened) {
  SocketPair pair;
  FramedLink link = spawn_framed_link(std::move(pair.link_side), nullptr);
  write_bytes(pair.peer, encode_frame(frame_of(PacketType::EncryptedEnvelope, "opaque", 1)));
  auto item = pair.run(link.incoming.receive());
  ASSERT_TRUE(item && item->has_value());
  EXPECT_EQ((*item)->packet_type, PacketType::EncryptedEnvelope);
  EXPECT_EQ((*item)->payload.text(), "opaque");
}

TEST(FramedLink, IncomingQueueHoldsEightFramesAndStopsReading) {
  SocketPair pair;
  FramedLink link = spawn_framed_link(std::move(pair.link_side), nullptr);
  for (std::uint32_t i = 1; i <= 12; ++i) write_bytes(pair.peer, encode_frame(frame_of(PacketType::Telemetry, "{}", i)));
  // Every frame is already in the socket, so the reader runs until it waits
  // for room in the queue: then nothing is left ready to run.
  pair.io.restart();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pair.io.poll() > 0 && std::chrono::steady_clock::now() < deadline) {
  }
  std::uint32_t next = 1;
  while (auto item = link.incoming.try_receive()) {
    ASSERT_TRUE(item->has_value());
    EXPECT_EQ((*item)->sequence, next++);
  }
  const std::uint32_t queued = next - 1;
  // Eight wait in the queue; the reader holds at most one more while it waits for room.
  EXPECT_GE(queued, 8u);
  EXPECT_LE(queued, 9u);
  // With room again the reader goes on with the rest, in order.
  while (next <= 12) {
    auto item = pair.run(link.incoming.receive());
    ASSERT_TRUE(item && item->has_value());
    EXPECT_EQ((*item)->sequence, next++);
  }
}

TEST(FramedLink, DroppingTheSessionEndsCloseTheConnection) {
  SocketPair pair;
  {
    FramedLink link = spawn_framed_link(std::move(pair.link_side), nullptr);
  }
  // The writer half-closes, the reader gives up its read, and with both tasks
  // gone the io_context has no work left: run() returns by itself.
  pair.io.restart();
  auto finished = std::async(std::launch::async, [&pair] { pair.io.run(); });
  const bool tasks_ended = finished.wait_for(kPatience) == std::future_status::ready;
  if (!tasks_ended) pair.io.stop();
  finished.wait();
  EXPECT_TRUE(tasks_ended) << "a task of the link was left behind";
  // The socket is closed: the phone sees the end of the stream.
  asio::error_code error;
  std::uint8_t byte;
  asio::read(pair.peer, asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, asio::error::eof);
}

TEST(FramedLink, AReaderWaitingForQueueRoomEndsWithTheLink) {
  SocketPair pair;
  {
    FramedLink link = spawn_framed_link(std::move(pair.link_side), nullptr);
    // More than the queue holds: the reader ends up waiting for room.
    for (std::uint32_t i = 1; i <= 12; ++i) {
      write_bytes(pair.peer, encode_frame(frame_of(PacketType::Telemetry, "{}", i)));
    }
    pair.io.restart();
    pair.io.run_for(std::chrono::milliseconds(200));
  }
  // Both ends dropped: every task of the link must finish, so the io_context
  // runs out of work (instead of keeping the reader, its socket and the
  // queued frames until the program ends).
  pair.io.restart();
  pair.io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(pair.io.stopped());
  asio::error_code error;
  std::uint8_t byte;
  asio::read(pair.peer, asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, asio::error::eof);
}

}  // namespace
}  // namespace quillonex
