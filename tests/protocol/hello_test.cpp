/*
 * Covers the JSON records and ping payloads that travel inside frames: hello, telemetry and the
 * round-trip time taken from a pong. Writers are checked against exact text or bytes, and readers
 * against accepted and refused input. Hello errors come back as a FrameError of kind Json with a
 * fixed text prefix, while telemetry errors are the bare message. Telemetry cases are all built
 * from kTelemetry, an unclosed object that each test finishes in its own way.
 */
#include "protocol/hello.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quillonex {
namespace {

// The span points into the caller's text and copies nothing. A temporary string is fine as an
// argument, since it lives until the end of the full expression, but the span must not be kept
// longer.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Hello, FrameCarriesCompactJsonInFieldOrder) {
  const SessionHello hello{"DESK-1", PeerRole::Desktop, std::string(64, 'a'), true};
  auto frame = hello_frame(PacketType::Hello, hello, 123);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->packet_type, PacketType::Hello);
  EXPECT_EQ(frame->timestamp_us, 123u);
  EXPECT_EQ(frame->sequence, 0u);
  EXPECT_EQ(frame->flags, 0);
  // Comparing the whole text fixes both the order of the fields and the absence of spaces, which a
  // parse and compare would miss.
  EXPECT_EQ(frame->payload.text(),
            R"({"client_name":"DESK-1","role":"desktop","public_key_hex":")" + std::string(64, 'a') +
                R"(","supports_e2ee":true})");
}

// `error` holds only the part after "json serialization error: ", which the test puts in front.
struct ParseCase {
  const char* json;
  std::string error;  // empty: accepted
};

TEST(Hello, ParseRules) {
  // The third row also has an unknown field and a trailing space, yet the error names the missing
  // client_name, so neither of those is what gets it refused.
  const ParseCase cases[] = {
      {R"({"client_name":"P","role":"phone","public_key_hex":"ab","supports_e2ee":false})", ""},
      {R"({"client_name":"P","role":"desktop","public_key_hex":"ab","supports_e2ee":true})", ""},
      {R"({"role":"phone","public_key_hex":"ab","supports_e2ee":false,"extra":[1,2]} )", "missing field `client_name`"},
      {R"({"client_name":"P","role":"phone","public_key_hex":"ab"})", "missing field `supports_e2ee`"},
      {R"({"client_name":"P","client_name":"Q","role":"phone","public_key_hex":"ab","supports_e2ee":false})",
       "duplicate field `client_name`"},
      {R"({"client_name":"P","role":"tablet","public_key_hex":"ab","supports_e2ee":false})",
       "unknown variant `tablet`, expected `phone` or `desktop`"},
  };
  for (const auto& c : cases) {
    auto hello = parse_hello(bytes(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(hello) << c.json;
      continue;
    }
    ASSERT_FALSE(hello) << c.json;
    EXPECT_EQ(hello.error().kind, FrameError::Kind::Json);
    EXPECT_EQ(hello.error().text(), "json serialization error: " + c.error) << c.json;
  }
}

// The key "a" occurs twice, but in two separate objects, so it is no duplicate. Repeats count
// within one object, as with client_name in the rules above.
TEST(Hello, UnknownFieldsAndNestedDuplicatesElsewhereDoNotConfuseTheRecord) {
  auto hello = parse_hello(bytes(
      R"({"x":{"a":1},"y":{"a":2},"client_name":"P","role":"phone","public_key_hex":"k","supports_e2ee":true})"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->client_name, "P");
  EXPECT_EQ(hello->role, PeerRole::Phone);
  EXPECT_TRUE(hello->supports_e2ee);
}

TEST(PingPong, PingCarriesTheTimeTwice) {
  const StreamFrame ping = ping_frame(0x0102030405060708, 7);
  EXPECT_EQ(ping.packet_type, PacketType::Ping);
  EXPECT_EQ(ping.sequence, 7u);
  EXPECT_EQ(ping.timestamp_us, 0x0102030405060708u);
  // The payload is the 64-bit time, lowest byte first, so 0x0102030405060708 starts with 8. The
  // header timestamp carries the same value.
  EXPECT_EQ(ByteVector(ping.payload.span().begin(), ping.payload.span().end()),
            (ByteVector{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(PingPong, RoundTripTime) {
  const std::uint64_t sent = 1'700'000'000'000'000;
  const StreamFrame ping = ping_frame(sent, 1);
  ByteVector longer(ping.payload.span().begin(), ping.payload.span().end());
  longer.push_back(0x99);

  // Times are in microseconds and the result in milliseconds: 25,000 gives 25.0 and 1,500 gives
  // 1.5. The second call also shows that bytes after the first eight are ignored.
  EXPECT_FLOAT_EQ(*pong_round_trip_ms(ping.payload, sent + 25'000), 25.0f);
  EXPECT_FLOAT_EQ(*pong_round_trip_ms(longer, sent + 1'500), 1.5f);
  // Unsigned subtraction would turn -1 into a huge delay, so an earlier clock must give 0 instead.
  EXPECT_FLOAT_EQ(*pong_round_trip_ms(ping.payload, sent - 1), 0.0f);  // clock set back
  // Seven bytes cannot hold the time, so there is no result rather than a zero.
  EXPECT_FALSE(pong_round_trip_ms(ping.payload.span().first(7), sent));
}

// The closing brace is left off on purpose, so that a test can append more fields before it closes
// the object.
constexpr std::string_view kTelemetry =
    R"({"actual_fps":29.5,"bitrate_kbps":8000,"dropped_frames":3,"battery_percent":80,"is_charging":true,)"
    R"("thermal_celsius":35.5,"current_iso":400,"current_exposure_ns":10000000,"current_focus_diopters":0.5,)"
    R"("current_zoom":2.0)";

TEST(Telemetry, RequiredAndOptionalFields) {
  auto without_rssi = parse_telemetry(bytes(std::string(kTelemetry) + "}"));
  ASSERT_TRUE(without_rssi);
  EXPECT_FALSE(without_rssi->wifi_rssi_dbm);
  EXPECT_EQ(without_rssi->battery_percent, 80);
  EXPECT_FLOAT_EQ(without_rssi->current_zoom, 2.0f);

  // Spaces, line ends and tabs after the object are accepted; the rejected payloads below show
  // that other trailing text is not.
  auto with_rssi = parse_telemetry(bytes(std::string(kTelemetry) + R"(,"wifi_rssi_dbm":-61} )" "\r\n\t"));
  ASSERT_TRUE(with_rssi);
  EXPECT_EQ(with_rssi->wifi_rssi_dbm, -61);

  // An explicit null reads the same as a missing field.
  auto null_rssi = parse_telemetry(bytes(std::string(kTelemetry) + R"(,"wifi_rssi_dbm":null})"));
  ASSERT_TRUE(null_rssi);
  EXPECT_FALSE(null_rssi->wifi_rssi_dbm);
}

TEST(Telemetry, RejectedPayloads) {
  std::string without_zoom(kTelemetry);
  // With one argument, erase removes everything to the end. That takes out just this field because
  // current_zoom is the last one in kTelemetry.
  without_zoom.erase(without_zoom.find(R"(,"current_zoom")"));
  // The replace calls look up positions in kTelemetry and apply them to a fresh copy of the same
  // text, so the offsets match. The count must equal the length of the searched text: 4 for ":80,"
  // and 5 for ":29.5".
  const std::string cases[] = {
      without_zoom + "}",
      std::string(kTelemetry) + "} x",
      std::string(kTelemetry) + R"(,"battery_percent":300})",  // duplicate
      R"({"actual_fps":1,"bitrate_kbps":-1})",
      std::string(kTelemetry).replace(kTelemetry.find(":80,"), 4, ":256,") + "}",  // u8 out of range
      std::string(kTelemetry).replace(kTelemetry.find(":29.5"), 5, ":1e300") + "}",  // beyond f32
      std::string(kTelemetry).replace(kTelemetry.find(":29.5"), 5, ":4E40405") + "}",  // beyond any number
      "",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_telemetry(bytes(text))) << text;

  auto missing = parse_telemetry(bytes(without_zoom + "}"));
  EXPECT_EQ(missing.error(), "missing field `current_zoom`");
}

TEST(Telemetry, WriterOutputReadsBack) {
  // Fields not set here keep their defaults and must still be written, because the reader refuses
  // a record that lacks a required one.
  StreamTelemetry t;
  t.actual_fps = 29.97f;
  t.current_zoom = 2;
  t.bitrate_kbps = 1234;
  t.wifi_rssi_dbm = -40;
  auto frame = json_frame(PacketType::Telemetry, 5, telemetry_to_json(t));
  ASSERT_TRUE(frame);
  // Floats in their shortest form, integral ones with ".0".
  EXPECT_NE(frame->payload.text().find(R"("actual_fps":29.97,)"), std::string_view::npos) << frame->payload.text();
  EXPECT_NE(frame->payload.text().find(R"("current_zoom":2.0,)"), std::string_view::npos) << frame->payload.text();
  auto back = parse_telemetry(frame->payload);
  ASSERT_TRUE(back);
  EXPECT_FLOAT_EQ(back->actual_fps, 29.97f);
  EXPECT_EQ(back->bitrate_kbps, 1234u);
  EXPECT_EQ(back->wifi_rssi_dbm, -40);
}

}  // namespace
}  // namespace quillonex
