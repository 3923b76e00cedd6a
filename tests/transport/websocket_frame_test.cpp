#include "transport/websocket_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace quillonex {
namespace {

ByteVector bytes(std::initializer_list<int> values) {
  ByteVector out;
  for (int value : values) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

ByteVector text_bytes(std::string_view text) { return ByteVector(text.begin(), text.end()); }

// Parses a whole frame held in `frame` (header, then payload) and returns the
// unmasked payload, checking the header's fields on the way.
ByteVector payload_of(const ByteVector& frame, bool from_client, WsOpcode opcode, bool fin) {
  const std::size_t size = ws_header_size(frame[0], frame[1]);
  auto header = parse_ws_frame_header(std::span(frame).first(size), from_client);
  EXPECT_TRUE(header.has_value());
  if (!header) return {};
  EXPECT_EQ(header->opcode, opcode);
  EXPECT_EQ(header->fin, fin);
  EXPECT_EQ(header->header_size, size);
  EXPECT_EQ(header->payload_length, frame.size() - size);
  ByteVector payload(frame.begin() + static_cast<std::ptrdiff_t>(size), frame.end());
  if (header->mask) apply_ws_mask(payload, *header->mask);
  return payload;
}

// RFC 6455, 5.7: the protocol's own examples, byte for byte.
TEST(WebSocketFrame, ReadsTheRfcExamples) {
  const ByteVector unmasked_hello = bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f});
  EXPECT_EQ(payload_of(unmasked_hello, false, WsOpcode::Text, true), text_bytes("Hello"));

  const ByteVector masked_hello = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  EXPECT_EQ(payload_of(masked_hello, true, WsOpcode::Text, true), text_bytes("Hello"));

  const ByteVector first_fragment = bytes({0x01, 0x03, 0x48, 0x65, 0x6c});
  const ByteVector last_fragment = bytes({0x80, 0x02, 0x6c, 0x6f});
  EXPECT_EQ(payload_of(first_fragment, false, WsOpcode::Text, false), text_bytes("Hel"));
  EXPECT_EQ(payload_of(last_fragment, false, WsOpcode::Continuation, true), text_bytes("lo"));

  const ByteVector ping = bytes({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f});
  EXPECT_EQ(payload_of(ping, false, WsOpcode::Ping, true), text_bytes("Hello"));
  const ByteVector masked_pong = bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  EXPECT_EQ(payload_of(masked_pong, true, WsOpcode::Pong, true), text_bytes("Hello"));

  // 256 bytes: a 16-bit length; 65536 bytes: a 64-bit length.
  ByteVector binary_256 = bytes({0x82, 0x7e, 0x01, 0x00});
  binary_256.resize(4 + 256, 0xab);
  EXPECT_EQ(payload_of(binary_256, false, WsOpcode::Binary, true), ByteVector(256, 0xab));
  ByteVector binary_64k = bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0});
  binary_64k.resize(10 + 65536, 0xcd);
  EXPECT_EQ(payload_of(binary_64k, false, WsOpcode::Binary, true).size(), 65536u);
}

TEST(WebSocketFrame, WritesWhatItReads) {
  EXPECT_EQ(encode_ws_frame(WsOpcode::Text, text_bytes("Hello")), bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));
  EXPECT_EQ(encode_ws_frame(WsOpcode::Text, text_bytes("Hello"), std::array<std::uint8_t, 4>{0x37, 0xfa, 0x21, 0x3d}),
            bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
  // Each length form at its edges.
  for (std::size_t length : {0u, 125u, 126u, 65535u, 65536u, 200000u}) {
    const ByteVector payload(length, 0x5a);
    const ByteVector frame = encode_ws_frame(WsOpcode::Binary, payload);
    EXPECT_EQ(payload_of(frame, false, WsOpcode::Binary, true), payload) << length;
  }
}

TEST(WebSocketFrame, RefusesMalformedHeaders) {
  struct Case {
    const char* why;
    ByteVector header;
    bool from_client;
    WsFault fault;
  };
  const Case cases[] = {
      {"RSV1 without an extension", bytes({0xc1, 0x80, 0, 0, 0, 0}), true, WsFault::ReservedBits},
      {"opcode 3 is reserved", bytes({0x83, 0x80, 0, 0, 0, 0}), true, WsFault::UnknownOpcode},
      {"opcode 0xB is reserved", bytes({0x8b, 0x80, 0, 0, 0, 0}), true, WsFault::UnknownOpcode},
      {"a client frame must be masked", bytes({0x82, 0x00}), true, WsFault::MaskRequired},
      {"a server frame must not be masked", bytes({0x82, 0x80, 0, 0, 0, 0}), false, WsFault::MaskRequired},
      {"ping longer than 125", bytes({0x89, 0xfe, 0x00, 0x7e, 0, 0, 0, 0}), true, WsFault::BadControlFrame},
      {"fragmented close", bytes({0x08, 0x80, 0, 0, 0, 0}), true, WsFault::BadControlFrame},
      {"64-bit length with its top bit", bytes({0x82, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true,
       WsFault::LengthOverflow},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ws_header_size(c.header[0], c.header[1]), c.header.size()) << c.why;
    auto header = parse_ws_frame_header(c.header, c.from_client);
    ASSERT_FALSE(header.has_value()) << c.why;
    EXPECT_EQ(header.error(), c.fault) << c.why;
  }
}

TEST(WebSocketFrame, MaskingFollowsThePayloadOffset) {
  const std::array<std::uint8_t, 4> key{1, 2, 3, 4};
  ByteVector whole(10, 0);
  apply_ws_mask(whole, key);
  ByteVector in_parts(10, 0);
  apply_ws_mask(std::span(in_parts).first(3), key, 0);
  apply_ws_mask(std::span(in_parts).subspan(3), key, 3);
  EXPECT_EQ(in_parts, whole);
}

TEST(WebSocketFrame, HandshakeKeys) {
  // RFC 6455, 1.3.
  EXPECT_EQ(ws_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(is_valid_ws_client_key("dGhlIHNhbXBsZSBub25jZQ=="));
  EXPECT_FALSE(is_valid_ws_client_key("dGhlIHNhbXBsZSBub25jZQ"));      // no padding
  EXPECT_FALSE(is_valid_ws_client_key("dGhlIHNhbXBsZSBub25jZQ=x"));    // 16 bytes end in "=="
  EXPECT_FALSE(is_valid_ws_client_key("dGhlIHNhbXBs*SBub25jZQ=="));    // not base64
}

TEST(WebSocketFrame, CloseReasonsStayWithinAControlFrame) {
  EXPECT_EQ(ws_close_payload(1002, "bad"), bytes({0x03, 0xea, 'b', 'a', 'd'}));
  EXPECT_EQ(ws_close_payload(1000, std::string(300, 'x')).size(), kWsMaxControlPayload);
}

}  // namespace
}  // namespace quillonex
