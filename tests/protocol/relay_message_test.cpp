/*
 * Fixes the JSON text of the relay control messages and of the UDP punch packet, and the rules for
 * reading them. A relay message is a variant whose alternative is chosen by the "op" field, and
 * each one is written to exact text and parsed back to an equal value. Writing is strict about
 * field order and puts in null for an absent optional; reading takes fields in any order and
 * treats null and absent alike. Refusals are compared by their full error text.
 */
#include "protocol/relay_message.h"

#include <gtest/gtest.h>

namespace quillonex {
namespace {

// A view of the caller's characters, valid only while that text lives. The string literals used
// here last for the whole program.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every variant's exact wire text, and that it reads back to itself.
TEST(RelayMessage, EachVariantHasItsWireTextAndReadsBack) {
  // The optional fields appear both set and empty. An empty one is written as null and not left
  // out, as with local_udp_port and peer_public_udp.
  const struct {
    RelayMessage message;
    std::string_view text;
  } cases[] = {
      {RelayRegister{"ABCD-EFGH", PeerRole::Desktop, "PC", 40000},
       R"({"op":"register","room_code":"ABCD-EFGH","role":"desktop","device_name":"PC","local_udp_port":40000})"},
      {RelayRegister{"R", PeerRole::Phone, "P", std::nullopt},
       R"({"op":"register","room_code":"R","role":"phone","device_name":"P","local_udp_port":null})"},
      {RelayRegistered{"R", false, "203.0.113.7"},
       R"({"op":"registered","room_code":"R","peer_present":false,"observed_ip":"203.0.113.7"})"},
      {RelayPeerReady{"R", "Phone", "198.51.100.2:5000", true},
       R"({"op":"peer_ready","room_code":"R","peer_name":"Phone","peer_public_udp":"198.51.100.2:5000","relay_ready":true})"},
      {RelayPeerReady{"R", "Phone", std::nullopt, false},
       R"({"op":"peer_ready","room_code":"R","peer_name":"Phone","peer_public_udp":null,"relay_ready":false})"},
      {RelayUdpProbeAck{"1.2.3.4:5"}, R"({"op":"udp_probe_ack","observed_udp_addr":"1.2.3.4:5"})"},
      {RelayPeerDisconnected{"phone left"}, R"({"op":"peer_disconnected","reason":"phone left"})"},
      {RelayError{"room is full"}, R"({"op":"error","message":"room is full"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay_message_text(c.message), c.text);
    auto parsed = parse_relay_message(bytes(c.text));
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    // Variant equality compares the chosen alternative as well as its fields, so text read as the
    // wrong message type fails here.
    EXPECT_EQ(*parsed, c.message) << c.text;
  }
}

TEST(RelayMessage, FrameIsPlainRelayControl) {
  // The message converts to the variant on the call, and 77 becomes the frame's timestamp. Flags
  // and sequence stay 0.
  const StreamFrame frame = relay_control_frame(RelayError{"x"}, 77);
  EXPECT_EQ(frame.packet_type, PacketType::RelayControl);
  EXPECT_EQ(frame.flags, 0);
  EXPECT_EQ(frame.sequence, 0u);
  EXPECT_EQ(frame.timestamp_us, 77u);
  EXPECT_EQ(frame.payload.text(), R"({"op":"error","message":"x"})");
}

// The reader's rules: op anywhere, nullable fields may be absent, the
// first missing required field named, repeated keys and unknown ops refused.
TEST(RelayMessage, ReaderRules) {
  // `expected` decides the branch below: with a value, the parse must succeed and match it;
  // without one, it must fail with exactly `error`.
  const struct {
    std::string_view text;
    std::optional<RelayMessage> expected;
    std::string_view error;
  } cases[] = {
      {R"({"reason":"gone","op":"peer_disconnected"})", RelayPeerDisconnected{"gone"}, ""},
      {R"({"room_code":"R","peer_name":"P","relay_ready":true,"op":"peer_ready"})",
       RelayPeerReady{"R", "P", std::nullopt, true}, ""},
      {R"({"op":"register","room_code":"R","role":"phone","device_name":"P"})",
       RelayRegister{"R", PeerRole::Phone, "P", std::nullopt}, ""},
      {R"({"op":"error","message":"m","extra":[1,2]})", RelayError{"m"}, ""},
      {R"({"op":"registered","room_code":"R","observed_ip":"x"})", std::nullopt, "missing field `peer_present`"},
      {R"({"op":"peer_ready","room_code":"R","peer_name":"P","peer_public_udp":null})", std::nullopt,
       "missing field `relay_ready`"},
      {R"({"reason":"a"})", std::nullopt, "missing field `op`"},
      {R"({"op":"error","message":"a","message":"b"})", std::nullopt, "duplicate field `message`"},
      {R"({"op":"hello"})", std::nullopt,
       "unknown variant `hello`, expected `register`, `registered`, `peer_ready`, `udp_probe_ack`, "
       "`peer_disconnected` or `error`"},
      {R"({"op":"register","room_code":"R","role":"tablet","device_name":"P"})", std::nullopt,
       "unknown variant `tablet`, expected `phone` or `desktop`"},
      {R"({"op":"register","room_code":"R","role":"phone","device_name":"P","local_udp_port":65536})", std::nullopt,
       "invalid type: number for field `local_udp_port`, expected an unsigned integer in range"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_relay_message(bytes(c.text));
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
  // The first input is not JSON at all. The second is valid JSON but an array, so it is refused
  // although it contains the words of a valid message.
  EXPECT_FALSE(parse_relay_message(bytes("not json")));
  EXPECT_FALSE(parse_relay_message(bytes(R"(["op","error"])")));
}

TEST(UdpPunchPacket, WireTextAndReaderRules) {
  // The fields are the magic, the room code, the sender's role and the probe id, and they are
  // written in that order.
  const UdpPunchPacket punch{std::string(kPunchMagic), "ABCD-EFGH", PeerRole::Desktop, kPeerPunchProbeId};
  EXPECT_EQ(punch_packet_text(punch),
            R"({"magic":"QLNX_PUNCH","room_code":"ABCD-EFGH","role":"desktop","probe_id":1345474561})");
  // The same number as 1345474561 in the text above, so the constant is pinned in both notations.
  EXPECT_EQ(kPeerPunchProbeId, 0x50325001u);

  // The probe id is 2^64 - 1, the largest unsigned 64-bit value. Passing it through a double would
  // round it to 2^64, so it must be read as an integer. The magic "M" comes back unchanged:
  // parsing does not compare it with kPunchMagic.
  auto parsed = parse_punch_packet(bytes(R"({"probe_id":18446744073709551615,"role":"phone","x":1,"room_code":"R","magic":"M"})"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, (UdpPunchPacket{"M", "R", PeerRole::Phone, 18446744073709551615u}));

  // Pairs of input and full error text. Unlike the nullable port in a register message, every
  // field tried here is required, and a negative id is reported as out of range instead of
  // wrapping to a large value.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"magic":"QLNX_PUNCH","room_code":"R","role":"phone"})", "missing field `probe_id`"},
      {R"({"magic":"QLNX_PUNCH","room_code":"R","role":"phone","probe_id":-1})",
       "invalid type: number for field `probe_id`, expected an unsigned integer in range"},
      {R"({"room_code":"R","role":"phone","probe_id":1})", "missing field `magic`"},
  };
  for (const auto& [text, error] : refused) {
    auto result = parse_punch_packet(bytes(text));
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), error) << text;
  }
}

}  // namespace
}  // namespace quillonex
