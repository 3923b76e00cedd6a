/*
 * Pins the size and depth limits that parse_json_strict puts on JSON text, first directly and then
 * through parse_hello and parse_capabilities. Each limit is tried at its last allowed value and
 * one past it. The record parsers are then given input that breaks a limit and has wrong content
 * as well, so the error shows that the limit is judged first and which limit applies to which
 * record.
 */
#include "protocol/json_record.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/capabilities.h"
#include "protocol/hello.h"

namespace quillonex {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A valid object padded with spaces to exactly `size` bytes.
std::string padded_object(std::size_t size) {
  // This object is 7 bytes long, so `size` must be at least 7; a smaller value would wrap the
  // unsigned subtraction below. For 262144 it adds 262137 spaces.
  std::string text = R"({"a":1})";
  text.append(size - text.size(), ' ');
  return text;
}

TEST(JsonLimits, SizeAndDepthAreRefusedBeforeParsing) {
  struct Case {
    const char* name;
    std::string text;
    JsonLimits limits;
    std::string error;  // empty: accepted
  };
  // Byte positions in the errors count from 1: in nested_arrays(33) the 33rd bracket sits at index
  // 32 and is reported as byte 33. Arrays and objects share one depth count, so 32 arrays around
  // an object are already too deep.
  const Case cases[] = {
      {"record at the size limit", padded_object(kRecordLimits.max_bytes), kRecordLimits, ""},
      {"one byte over the size limit", padded_object(kRecordLimits.max_bytes + 1), kRecordLimits,
       "record of 262145 bytes exceeds the limit of 262144 bytes"},
      {"16 MiB record", padded_object(16 * 1024 * 1024), kRecordLimits,
       "record of 16777216 bytes exceeds the limit of 262144 bytes"},
      {"handshake record over its own limit", padded_object(kHandshakeRecordLimits.max_bytes + 1),
       kHandshakeRecordLimits, "record of 65537 bytes exceeds the limit of 65536 bytes"},
      {"nesting at the depth limit", nested_arrays(32), kRecordLimits, ""},
      {"nesting one deeper", nested_arrays(33), kRecordLimits, "nesting deeper than 32 levels at byte 33"},
      {"objects nested one deeper", std::string(32, '[') + R"({"a":1})" + std::string(32, ']'), kRecordLimits,
       "nesting deeper than 32 levels at byte 33"},
      {"unclosed brackets still count", std::string(40, '['), kRecordLimits,
       "nesting deeper than 32 levels at byte 33"},
      {"brackets inside a string do not count", R"({"a":")" + std::string(100, '[') + R"("})", kRecordLimits, ""},
      {"an escaped quote does not end the string",
       R"({"a":"\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\"})", kRecordLimits, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json_strict(c.text, c.limits);
    if (c.error.empty()) {
      // The message is evaluated only if the expectation fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(parsed.has_value()) << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(JsonLimits, HandshakeRecordsHaveTheTighterLimit) {
  // 65537 bytes is one too many for a handshake record but far below the 262144 allowed for other
  // records, so the two parsers must answer differently.
  const std::string text = padded_object(kHandshakeRecordLimits.max_bytes + 1);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

  auto hello = parse_hello(bytes);
  ASSERT_FALSE(hello.has_value());
  EXPECT_EQ(hello.error().text(),
            "json serialization error: record of 65537 bytes exceeds the limit of 65536 bytes");

  // The same bytes as a Capabilities record pass the size check and fail on content.
  auto capabilities = parse_capabilities(bytes);
  ASSERT_FALSE(capabilities.has_value());
  EXPECT_EQ(capabilities.error(), "missing field `device_name`");
}

TEST(JsonLimits, DeepCapabilitiesAreRefusedWithTheJsonError) {
  std::string text = R"({"device_name":)";
  // With the outer object this makes 41 open levels, matched by 41 closing braces. The text is
  // well formed, so depth is the reason for the refusal.
  for (int i = 0; i < 40; ++i) text += R"({"a":)";
  text += "1" + std::string(41, '}');
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto capabilities = parse_capabilities(bytes);
  ASSERT_FALSE(capabilities.has_value());
  // rfind with position 0 tests for a prefix, which leaves the reported byte position open.
  EXPECT_EQ(capabilities.error().rfind("nesting deeper than 32 levels", 0), 0u) << capabilities.error();
}

}  // namespace
}  // namespace quillonex
