/*
 * Checks the binary frame format in both directions: decode_frame turns bytes into a frame or a
 * FrameError, and encode_frame must produce the exact bytes that decode_frame reads back. The
 * decoding tests take a good 24-byte header from header() and then spoil, extend or cut it.
 * Together they also fix the order of checks: a 23-byte buffer is incomplete whatever it holds,
 * magic is judged before version and type, and an oversized length is refused before the missing
 * payload is noticed.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillonex {
namespace {

// A valid Telemetry header announcing `length` payload bytes.
ByteVector header(std::uint32_t length = 0) {
  // The length goes out lowest byte first, so 10 becomes 0x0A, 0, 0, 0. No payload is appended: a
  // caller that passes a nonzero length must add that many bytes to make the frame complete.
  return {'Q', 'L', 'N', 'X', 1, 12, 0x01, 0x00,          // magic, version, type, flags
          0x2A, 0, 0, 0,                                  // sequence 42
          0x40, 0x42, 0x0F, 0, 0, 0, 0, 0,                // timestamp 1,000,000
          static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

// One changed header byte. `byte` is its offset, so 4 hits the version and 5 the packet type, and
// `expected` is the whole error text.
struct HeaderCase {
  const char* name;
  std::size_t byte;
  std::uint8_t value;
  std::string expected;
};

TEST(DecodeFrame, RejectsEachBadHeaderFieldWithItsText) {
  const std::vector<HeaderCase> cases = {
      {"magic byte 0", 0, 'q', "invalid frame magic bytes"},
      {"magic byte 1", 1, 'X', "invalid frame magic bytes"},
      {"magic byte 2", 2, 0, "invalid frame magic bytes"},
      {"magic byte 3", 3, 'Q', "invalid frame magic bytes"},
      {"version 2", 4, 2, "unsupported protocol version: 2"},
      {"version 0", 4, 0, "unsupported protocol version: 0"},
      {"type 0", 5, 0, "unknown packet type: 0"},
      {"type 6", 5, 6, "unknown packet type: 6"},
      {"type 41", 5, 41, "unknown packet type: 41"},
  };
  for (const auto& c : cases) {
    auto bytes = header();
    bytes[c.byte] = c.value;
    auto frame = decode_frame(bytes);
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().text(), c.expected) << c.name;
  }
}

TEST(DecodeFrame, MagicIsCheckedBeforeEverythingElse) {
  auto bytes = header();
  bytes[0] = 'Z';
  bytes[4] = 9;   // bad version too
  bytes[5] = 99;  // bad type too
  auto frame = decode_frame(bytes);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind, FrameError::Kind::InvalidMagic);
}

TEST(DecodeFrame, PayloadLengthLimitIsSixteenMebibytes) {
  ByteVector at_limit = header(kMaxPayloadSize);
  at_limit.resize(kFrameHeaderSize + kMaxPayloadSize, 0xAB);
  auto accepted = decode_frame(at_limit);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->payload_length(), 16'777'216u);

  // Only the 24 header bytes are passed, yet the error is about size, so the limit is checked
  // before the buffer is tested for completeness.
  auto over = decode_frame(header(kMaxPayloadSize + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), FrameError::payload_too_large(16'777'217));
  EXPECT_EQ(over.error().text(), "payload exceeds maximum size: 16777217 bytes");
}

TEST(DecodeFrame, ShortBuffersAreIncomplete) {
  // These 23 zero bytes have bad magic too, but being too short is reported first. The second
  // buffer holds 33 of the 34 bytes its header calls for.
  const ByteVector short_header(23, 0);
  ByteVector short_payload = header(10);
  short_payload.resize(kFrameHeaderSize + 9);
  for (const ByteVector& bytes : {short_header, short_payload}) {
    auto frame = decode_frame(bytes);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().text(), "incomplete frame header or payload");
  }
}

TEST(DecodeFrame, ReadsEveryFieldAndIgnoresTrailingBytes) {
  ByteVector bytes = header(3);
  // The header announces 3 bytes and 5 follow, so the two 0xEE bytes must stay out of the payload.
  bytes.insert(bytes.end(), {7, 8, 9, 0xEE, 0xEE});
  auto frame = decode_frame(bytes);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->packet_type, PacketType::Telemetry);
  EXPECT_EQ(frame->flags, 1);
  EXPECT_EQ(frame->sequence, 42u);
  EXPECT_EQ(frame->timestamp_us, 1'000'000u);
  EXPECT_EQ(ByteVector(frame->payload.span().begin(), frame->payload.span().end()), (ByteVector{7, 8, 9}));
}

TEST(DecodeFrame, EmptyPayloadIsValid) {
  auto frame = decode_frame(header(0));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->payload.empty());
}

TEST(EncodeFrame, WritesTheHeaderLittleEndianFollowedByThePayload) {
  const StreamFrame frame{.packet_type = PacketType::EncryptedEnvelope,
                          .flags = FLAG_ENCRYPTED,
                          .sequence = 0x01020304,
                          .timestamp_us = 0x0A0B0C0D0E0F1011,
                          .payload = SharedBytes(ByteVector{0xFE, 0xFD})};
  // Sequence 0x01020304 becomes 04 03 02 01, the flag bytes 00 01 read as 0x0100, and the length 2
  // comes just before the payload.
  const ByteVector expected = {'Q', 'L', 'N', 'X', 1, 40, 0x00, 0x01, 0x04, 0x03, 0x02, 0x01,
                               0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 2, 0, 0, 0, 0xFE, 0xFD};
  EXPECT_EQ(encode_frame(frame), expected);
  auto back = decode_frame(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sequence, frame.sequence);
  EXPECT_EQ(back->timestamp_us, frame.timestamp_us);
}

TEST(PacketType, NamesAndCodes) {
  EXPECT_EQ(packet_type_name(PacketType::Capabilities), "Capabilities");
  EXPECT_EQ(packet_type_name(PacketType::EncryptedEnvelope), "EncryptedEnvelope");
  int known = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop. A new
  // packet type must raise the count checked below.
  for (int code = 0; code < 256; ++code) {
    if (auto type = packet_type_from_code(static_cast<std::uint8_t>(code))) {
      ++known;
      EXPECT_EQ(static_cast<int>(*type), code);
    }
  }
  EXPECT_EQ(known, 12);
}

}  // namespace
}  // namespace quillonex
