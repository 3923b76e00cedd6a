#include "transport/websocket.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <future>

namespace quillonex {
namespace {

using asio::ip::tcp;

constexpr std::array<std::uint8_t, 4> kKey{0x37, 0xfa, 0x21, 0x3d};

// The server's WebSocket over one end of a loopback pair; the test writes
// the client's bytes by hand on the other end and reads what comes back.
struct ServerSocket {
  asio::io_context io;
  tcp::socket client{io};
  std::unique_ptr<WebSocket> server;

  explicit ServerSocket(std::size_t max_message = 1024) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    server = std::make_unique<WebSocket>(make_plain_stream(acceptor.accept()), WsRole::Server, max_message);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    return future.get();
  }

  void send(const ByteVector& bytes) { asio::write(client, asio::buffer(bytes)); }
  void send_masked(WsOpcode opcode, std::string_view text, bool fin = true) {
    ByteVector frame = encode_ws_frame(opcode, ByteVector(text.begin(), text.end()), kKey);
    if (!fin) frame[0] &= 0x7f;
    send(frame);
  }
  // One whole frame the server sent (it never masks): opcode and payload.
  std::pair<WsOpcode, ByteVector> receive() {
    std::array<std::uint8_t, kWsMaxHeaderSize> head{};
    asio::read(client, asio::buffer(head.data(), 2));
    const std::size_t size = ws_header_size(head[0], head[1]);
    asio::read(client, asio::buffer(head.data() + 2, size - 2));
    auto header = parse_ws_frame_header(std::span(head).first(size), false);
    EXPECT_TRUE(header.has_value());
    ByteVector payload(header ? header->payload_length : 0);
    asio::read(client, asio::buffer(payload));
    return {header ? header->opcode : WsOpcode::Close, payload};
  }
  std::uint16_t close_code_received() {
    auto [opcode, payload] = receive();
    EXPECT_EQ(opcode, WsOpcode::Close);
    return payload.size() >= 2 ? static_cast<std::uint16_t>(payload[0] << 8 | payload[1]) : 0;
  }
};

std::string text_of(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(WebSocket, AssemblesFragmentsAndAnswersPingsOnTheWay) {
  ServerSocket pair;
  pair.send_masked(WsOpcode::Binary, "Hel", false);
  pair.send_masked(WsOpcode::Ping, "are you there");  // control frames may come between fragments
  pair.send_masked(WsOpcode::Pong, "unasked");        // skipped
  pair.send_masked(WsOpcode::Continuation, "lo");
  auto message = pair.run(pair.server->read_message());
  ASSERT_TRUE(message.has_value()) << message.error().text();
  EXPECT_EQ(message->opcode, WsOpcode::Binary);
  EXPECT_EQ(text_of(message->data), "Hello");
  auto [opcode, payload] = pair.receive();
  EXPECT_EQ(opcode, WsOpcode::Pong);
  EXPECT_EQ(text_of(payload), "are you there");
}

TEST(WebSocket, EchoesThePeersCloseAndEnds) {
  ServerSocket pair;
  pair.send(encode_ws_frame(WsOpcode::Close, ws_close_payload(1001, "going away"), kKey));
  auto message = pair.run(pair.server->read_message());
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().kind, TransportError::Kind::ConnectionClosed);
  EXPECT_EQ(pair.close_code_received(), 1001);
}

TEST(WebSocket, ClosesOnFaultsWithTheirCodes) {
  struct Case {
    const char* why;
    std::function<void(ServerSocket&)> send;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"unmasked client frame", [](ServerSocket& p) { p.send(encode_ws_frame(WsOpcode::Binary, ByteVector(3))); },
       kWsCloseProtocolError},
      {"continuation without a message", [](ServerSocket& p) { p.send_masked(WsOpcode::Continuation, "x"); },
       kWsCloseProtocolError},
      {"new message inside a fragmented one",
       [](ServerSocket& p) {
         p.send_masked(WsOpcode::Binary, "a", false);
         p.send_masked(WsOpcode::Binary, "b");
       },
       kWsCloseProtocolError},
      {"reserved opcode", [](ServerSocket& p) { p.send({0x83, 0x80, 0, 0, 0, 0}); }, kWsCloseProtocolError},
      // The bound counts the whole message, fragments together (1024 here).
      {"message over the bound in fragments",
       [](ServerSocket& p) {
         p.send_masked(WsOpcode::Binary, std::string(600, 'a'), false);
         p.send_masked(WsOpcode::Continuation, std::string(600, 'b'));
       },
       kWsCloseTooBig},
      {"a frame announcing more than the bound",
       [](ServerSocket& p) { p.send({0x82, 0xff, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}); }, kWsCloseTooBig},
  };
  for (const Case& c : cases) {
    ServerSocket pair;
    c.send(pair);
    auto message = pair.run(pair.server->read_message());
    ASSERT_FALSE(message.has_value()) << c.why;
    EXPECT_EQ(message.error().kind, TransportError::Kind::Io) << c.why;
    EXPECT_TRUE(message.error().detail.starts_with("WebSocket: ")) << c.why << ": " << message.error().detail;
    EXPECT_EQ(pair.close_code_received(), c.code) << c.why;
  }
}

TEST(WebSocket, AnEndInsideAFrameIsAnEarlyEnd) {
  ServerSocket pair;
  pair.send({0x82, 0x85, 0x37, 0xfa, 0x21, 0x3d, 1, 2});  // 5 bytes announced, 2 sent
  pair.client.shutdown(tcp::socket::shutdown_send);
  auto message = pair.run(pair.server->read_message());
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().text(), "I/O error: early eof");
}

// ---- as a frame transport ------------------------------------------------------

StreamFrame sample_frame() {
  return StreamFrame{.packet_type = PacketType::Telemetry, .sequence = 7, .timestamp_us = 99,
                     .payload = SharedBytes::copy_of(std::string_view("{\"battery\":1}"))};
}

TEST(WebSocketFrameTransport, OneBinaryMessageIsOneStreamFrame) {
  ServerSocket pair(kMaxStreamFrameMessage);
  auto transport = websocket_frame_transport(std::move(pair.server));
  const ByteVector encoded = encode_frame(sample_frame());
  pair.send(encode_ws_frame(WsOpcode::Binary, encoded, kKey));
  auto frame = pair.run(transport->read_frame(nullptr));
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_EQ(frame->packet_type, PacketType::Telemetry);
  EXPECT_EQ(frame->sequence, 7u);
  EXPECT_EQ(frame->payload.text(), "{\"battery\":1}");

  // And the other way: the same bytes as over TCP, in one unmasked message.
  auto written = pair.run(transport->write_frame(sample_frame()));
  ASSERT_TRUE(written.has_value());
  auto [opcode, payload] = pair.receive();
  EXPECT_EQ(opcode, WsOpcode::Binary);
  EXPECT_EQ(payload, encoded);
}

TEST(WebSocketFrameTransport, RefusesWhatIsNotExactlyOneFrame) {
  const ByteVector encoded = encode_frame(sample_frame());
  struct Case {
    const char* why;
    WsOpcode opcode;
    ByteVector message;
    TransportError::Kind kind;
    std::uint16_t close_code;  // 0: the link ends without a Close of its own
  };
  ByteVector longer = encoded;
  longer.push_back(0);
  ByteVector bad_magic = encoded;
  bad_magic[0] = 'X';
  const Case cases[] = {
      {"a text message", WsOpcode::Text, ByteVector{'h', 'i'}, TransportError::Kind::Io, kWsCloseUnsupportedData},
      {"a byte more than the frame", WsOpcode::Binary, longer, TransportError::Kind::Io, kWsCloseProtocolError},
      {"a byte less", WsOpcode::Binary, ByteVector(encoded.begin(), encoded.end() - 1), TransportError::Kind::Io,
       kWsCloseProtocolError},
      {"shorter than a header", WsOpcode::Binary, ByteVector(10), TransportError::Kind::Frame, 0},
      {"a bad frame header", WsOpcode::Binary, bad_magic, TransportError::Kind::Frame, 0},
  };
  for (const Case& c : cases) {
    ServerSocket pair(kMaxStreamFrameMessage);
    auto transport = websocket_frame_transport(std::move(pair.server));
    pair.send(encode_ws_frame(c.opcode, c.message, kKey));
    auto frame = pair.run(transport->read_frame(nullptr));
    ASSERT_FALSE(frame.has_value()) << c.why;
    EXPECT_EQ(frame.error().kind, c.kind) << c.why;
    if (c.close_code != 0) {
      EXPECT_EQ(pair.close_code_received(), c.close_code) << c.why;
    }
  }
}

}  // namespace
}  // namespace quillonex
