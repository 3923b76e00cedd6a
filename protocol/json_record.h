// Strict reading and compact writing of the JSON records of the phone
// protocol. Reading rules shared by every record:
//   - the text is one JSON value, followed only by whitespace;
//   - a key repeated in one object is an error ("duplicate field `x`");
//   - required fields are read in the record's field order, so the first
//     missing one is named ("missing field `x`");
//   - unknown extra fields are ignored;
//   - enumerations accept only their listed texts ("unknown variant `x`, ...").
// Errors are plain texts; callers wrap them (FrameError::json and friends).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "protocol/frame.h"
#include "base/result.h"

namespace quillonex {

using Json = nlohmann::json;
// Records are written with their fields in declaration order.
using OrderedJson = nlohmann::ordered_json;

// Bounds on a record checked before any value is built. The frame format
// allows 16 MiB payloads, but a real record is a few KiB; without a bound a
// hostile peer's 16 MiB of nested or tiny values costs hundreds of MB and
// seconds of CPU when turned into a DOM.
struct JsonLimits {
  std::size_t max_bytes;
  std::size_t max_depth;  // nesting of objects and arrays; the top-level value is depth 1
};
// Every record from the phone after the handshake.
inline constexpr JsonLimits kRecordLimits{256 * 1024, 32};
// Hello and HelloAck: read before the peer has proved anything.
inline constexpr JsonLimits kHandshakeRecordLimits{64 * 1024, 32};

// Parses `text` strictly (duplicate keys rejected, only trailing whitespace).
// Text longer than limits.max_bytes fails with "record of {n} bytes exceeds
// the limit of {max} bytes", nesting deeper than limits.max_depth with
// "nesting deeper than {max} levels at byte {offset}", both before parsing.
Result<Json, std::string> parse_json_strict(std::string_view text, JsonLimits limits = kRecordLimits);
inline Result<Json, std::string> parse_json_strict(std::span<const std::uint8_t> bytes,
                                                   JsonLimits limits = kRecordLimits) {
  return parse_json_strict(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits);
}

// One enumeration text and its value, for enum_from_text / enum_to_text tables.
template <class E>
struct EnumText {
  E value;
  std::string_view text;
};

// Reads typed fields out of one JSON object. The first failure is kept and
// every later read is skipped, so a reader reads fields in order and checks
// `error()` once at the end.
class FieldReader {
 public:
  explicit FieldReader(const Json& object);

  template <class T>
  FieldReader& required(std::string_view name, T& out);
  // Absent or null leaves `out` empty.
  template <class T>
  FieldReader& optional(std::string_view name, std::optional<T>& out);
  template <class E, std::size_t N>
  FieldReader& required_enum(std::string_view name, E& out, const EnumText<E> (&table)[N]);
  template <class E, std::size_t N>
  FieldReader& optional_enum(std::string_view name, std::optional<E>& out, const EnumText<E> (&table)[N]);

  bool ok() const { return !error_; }
  const std::optional<std::string>& error() const { return error_; }
  // Records the first failure; later reads are skipped.
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  // The field, or nullptr when absent.
  const Json* find(std::string_view name) const;

 private:
  const Json& object_;
  std::optional<std::string> error_;
};

// Converts one JSON value to T with range checks; the error names `field`.
// Supported T: bool, std::string, signed and unsigned integers, float, double.
template <class T>
Result<T, std::string> json_value_as(const Json& value, std::string_view field);

// The enumeration value for `text`, or an "unknown variant" error.
template <class E, std::size_t N>
Result<E, std::string> enum_from_text(std::string_view text, const EnumText<E> (&table)[N]) {
  for (const auto& entry : table) {
    if (entry.text == text) return entry.value;
  }
  std::string message = "unknown variant `" + std::string(text) + "`, expected ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) message += (i + 1 == N) ? " or " : ", ";
    message += "`" + std::string(table[i].text) + "`";
  }
  return unexpected(std::move(message));
}

template <class E, std::size_t N>
std::string_view enum_to_text(E value, const EnumText<E> (&table)[N]) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

// An f32 field's JSON value: the shortest decimal that reads back to the same
// float (an integral value keeps ".0"), or null when not finite.
OrderedJson f32_json(float value);

// Serialises `record` as compact UTF-8 JSON and wraps it in a frame with
// version 1, flags 0, sequence 0 and the given timestamp.
Result<StreamFrame, FrameError> json_frame(PacketType type, std::uint64_t timestamp_us, const OrderedJson& record);

// ---- implementation of the templates -------------------------------------

namespace json_detail {
std::string type_error(std::string_view field, std::string_view expected, const Json& value);
}

template <class T>
Result<T, std::string> json_value_as(const Json& value, std::string_view field) {
  using json_detail::type_error;
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return unexpected(type_error(field, "a boolean", value));
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return unexpected(type_error(field, "a string", value));
    return value.get<std::string>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return unexpected(type_error(field, "a number", value));
    // A number beyond the field's range would turn into an infinity.
    const T converted = static_cast<T>(value.get<double>());
    if (!std::isfinite(converted)) return unexpected(type_error(field, "a finite number in range", value));
    return converted;
  } else if constexpr (std::is_integral_v<T>) {
    constexpr bool is_unsigned = std::is_unsigned_v<T>;
    const char* expected = is_unsigned ? "an unsigned integer in range" : "an integer in range";
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return unexpected(type_error(field, expected, value));
      }
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      const auto v = value.get<std::int64_t>();
      if (is_unsigned || v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return unexpected(type_error(field, expected, value));
      }
      return static_cast<T>(v);
    }
    return unexpected(type_error(field, expected, value));
  } else {
    static_assert(sizeof(T) == 0, "unsupported field type");
  }
}

template <class T>
FieldReader& FieldReader::required(std::string_view name, T& out) {
  if (error_) return *this;
  const Json* value = find(name);
  if (!value) {
    fail("missing field `" + std::string(name) + "`");
    return *this;
  }
  auto converted = json_value_as<T>(*value, name);
  if (!converted) {
    fail(std::move(converted).error());
  } else {
    out = std::move(*converted);
  }
  return *this;
}

template <class T>
FieldReader& FieldReader::optional(std::string_view name, std::optional<T>& out) {
  out.reset();
  if (error_) return *this;
  const Json* value = find(name);
  if (!value || value->is_null()) return *this;
  auto converted = json_value_as<T>(*value, name);
  if (!converted) {
    fail(std::move(converted).error());
  } else {
    out = std::move(*converted);
  }
  return *this;
}

template <class E, std::size_t N>
FieldReader& FieldReader::required_enum(std::string_view name, E& out, const EnumText<E> (&table)[N]) {
  std::string text;
  required(name, text);
  if (error_) return *this;
  auto value = enum_from_text(text, table);
  if (!value) {
    fail(std::move(value).error());
  } else {
    out = *value;
  }
  return *this;
}

template <class E, std::size_t N>
FieldReader& FieldReader::optional_enum(std::string_view name, std::optional<E>& out,
                                        const EnumText<E> (&table)[N]) {
  std::optional<std::string> text;
  optional(name, text);
  out.reset();
  if (error_ || !text) return *this;
  auto value = enum_from_text(*text, table);
  if (!value) {
    fail(std::move(value).error());
  } else {
    out = *value;
  }
  return *this;
}

}  // namespace quillonex
