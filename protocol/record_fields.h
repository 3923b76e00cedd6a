// One field list per JSON record, visited by the record's reader and its
// writer, so a field added to the list is both read and written.
//
//   QUILLONEX_RECORD_FIELDS(VideoProfile, v("width", c.width); v("height", c.height));
//
// declares Fields<VideoProfile>::visit(record, visitor), which calls
// visitor(name, member) for every field in wire order; `c` is the record
// (const or not) and `v` the visitor. A record's list lives in the .cpp that
// reads and writes it.
//
// What a member's type means on the wire:
//   float                 f32 (shortest form, f32_json)
//   enumeration E         one of texts_of(E{}) (found beside E's table)
//   std::optional<T>      T, or null / absent
//   std::vector<T>        a sequence of T
//   a record with Fields  a nested object
//   anything else         as json_value_as reads it and nlohmann writes it
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "protocol/json_record.h"

namespace quillonex::record_fields {

template <class T>
struct Fields {
  static constexpr bool kIsRecord = false;
};

#define QUILLONEX_RECORD_FIELDS(Type, ...)                                               \
  template <>                                                                            \
  struct record_fields::Fields<Type> {                                                   \
    static constexpr bool kIsRecord = true;                                              \
    template <class C, class V>                                                          \
    static void visit([[maybe_unused]] C& c, [[maybe_unused]] V& v) { __VA_ARGS__; }     \
  }

template <class T>
inline constexpr bool kIsRecord = Fields<T>::kIsRecord;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// ---- writing -------------------------------------------------------------------

// Writes the visited fields into one JSON object. An enumeration value without
// a wire text writes an empty text and records `unnamed_value_error` (the
// first failure is kept).
class FieldWriter {
 public:
  FieldWriter(OrderedJson& json, std::string_view unnamed_value_error)
      : json_(json), unnamed_value_error_(unnamed_value_error) {}

  template <class T>
  void operator()(std::string_view name, const T& value) {
    json_[std::string(name)] = to_json(value);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  template <class T>
  OrderedJson to_json(const T& value) {
    if constexpr (IsOptional<T>::value) {
      return value ? to_json(*value) : OrderedJson(nullptr);
    } else if constexpr (IsVector<T>::value) {
      OrderedJson elements = OrderedJson::array();
      for (const auto& element : value) elements.push_back(to_json(element));
      return elements;
    } else if constexpr (kIsRecord<T>) {
      OrderedJson nested;
      FieldWriter writer(nested, unnamed_value_error_);
      Fields<T>::visit(value, writer);
      if (writer.error()) fail(*writer.error());
      return nested;
    } else if constexpr (std::is_same_v<T, float>) {
      return f32_json(value);
    } else if constexpr (std::is_enum_v<T>) {
      const std::string_view text = enum_to_text(value, texts_of(value));
      if (text.empty()) fail(std::string(unnamed_value_error_));
      return text;
    } else {
      return value;
    }
  }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  OrderedJson& json_;
  std::string_view unnamed_value_error_;
  std::optional<std::string> error_;
};

// The whole record as one JSON object, or the writer's error.
template <class T>
Result<OrderedJson, std::string> write_record(const T& record, std::string_view unnamed_value_error) {
  OrderedJson json;
  FieldWriter writer(json, unnamed_value_error);
  Fields<T>::visit(record, writer);
  if (writer.error()) return unexpected(*writer.error());
  return json;
}

// ---- reading -------------------------------------------------------------------

template <class T>
Result<T, std::string> read_record(const Json& json);

// Reads the visited fields through a FieldReader, with its first-failure-wins
// rule: required fields in list order, so the first missing one is named.
struct FieldVisitReader {
  FieldReader& reader;

  template <class T>
  void operator()(std::string_view name, T& out) {
    if constexpr (IsOptional<T>::value) {
      using Inner = typename T::value_type;
      if constexpr (std::is_enum_v<Inner>) {
        reader.optional_enum(name, out, texts_of(Inner{}));
      } else {
        reader.optional(name, out);
      }
    } else if constexpr (IsVector<T>::value || kIsRecord<T>) {
      if (!reader.ok()) return;
      const Json* value = reader.find(name);
      if (!value) return reader.fail("missing field `" + std::string(name) + "`");
      auto parsed = value_of<T>(*value, name);
      if (!parsed) return reader.fail(std::move(parsed).error());
      out = std::move(*parsed);
    } else if constexpr (std::is_enum_v<T>) {
      reader.required_enum(name, out, texts_of(out));
    } else {
      reader.required(name, out);
    }
  }

  // One value that is not a plain field: a sequence (each element read as
  // T's elements are), a nested record, or an element of a sequence.
  template <class T>
  static Result<T, std::string> value_of(const Json& value, std::string_view name) {
    if constexpr (IsVector<T>::value) {
      using Element = typename T::value_type;
      if (!value.is_array()) return unexpected(json_detail::type_error(name, "a sequence", value));
      T elements;
      elements.reserve(value.size());
      for (const Json& element : value) {
        auto parsed = value_of<Element>(element, name);
        if (!parsed) return unexpected(std::move(parsed).error());
        elements.push_back(std::move(*parsed));
      }
      return elements;
    } else if constexpr (kIsRecord<T>) {
      return read_record<T>(value);
    } else if constexpr (std::is_enum_v<T>) {
      auto text = json_value_as<std::string>(value, name);
      if (!text) return unexpected(std::move(text).error());
      return enum_from_text(*text, texts_of(T{}));
    } else {
      return json_value_as<T>(value, name);
    }
  }
};

template <class T>
Result<T, std::string> read_record(const Json& json) {
  T record;
  FieldReader reader(json);
  FieldVisitReader visitor{reader};
  Fields<T>::visit(record, visitor);
  if (!reader.ok()) return unexpected(*reader.error());
  return record;
}

}  // namespace quillonex::record_fields
