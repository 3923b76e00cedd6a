#include "protocol/json_record.h"

#include <charconv>
#include <optional>
#include <cmath>
#include <set>
#include <vector>

namespace quillonex {
namespace {

// Rejects a key that repeats within one object. nlohmann's parser keeps the
// last value of a repeated key, so the callback watches the key events.
class DuplicateKeyGuard {
 public:
  bool on_event(int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    switch (event) {
      case E::object_start:
        keys_.resize(static_cast<std::size_t>(depth) + 2);
        keys_[static_cast<std::size_t>(depth) + 1].clear();
        break;
      case E::key: {
        auto& seen = keys_.at(static_cast<std::size_t>(depth));
        auto key = parsed.get<std::string>();
        if (!seen.insert(key).second && !duplicate_) duplicate_ = std::move(key);
        break;
      }
      default:
        break;
    }
    return true;
  }
  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  std::vector<std::set<std::string>> keys_{1};
  std::optional<std::string> duplicate_;
};

// The deepest nesting of objects and arrays in `text` exceeding `max_depth`,
// as the byte offset (1-based) where it happens, or nothing. Brackets inside
// strings do not count; the text need not be valid JSON (the parser judges that).
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '{':
      case '[':
        if (++depth > max_depth) return i + 1;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Json, std::string> parse_json_strict(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.max_bytes) {
    return unexpected("record of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                      std::to_string(limits.max_bytes) + " bytes");
  }
  if (const auto at = too_deep_at(text, limits.max_depth)) {
    return unexpected("nesting deeper than " + std::to_string(limits.max_depth) + " levels at byte " +
                      std::to_string(*at));
  }
  // nlohmann's reader takes a NUL byte for the end of the input, so whatever
  // follows one would pass unseen; JSON text never holds a raw NUL.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return unexpected("parse error at byte " + std::to_string(nul + 1) + ": unexpected NUL byte");
  }
  DuplicateKeyGuard guard;
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(),
                        [&guard](int depth, Json::parse_event_t event, Json& parsed) {
                          return guard.on_event(depth, event, parsed);
                        });
  } catch (const Json::exception& e) {
    // Syntax errors, and numbers too large for any type (out_of_range).
    // nlohmann's message starts with "[json.exception.parse_error.101] ".
    std::string message = e.what();
    if (auto bracket = message.find("] "); bracket != std::string::npos) message.erase(0, bracket + 2);
    return unexpected(std::move(message));
  }
  if (guard.duplicate()) return unexpected("duplicate field `" + *guard.duplicate() + "`");
  return value;
}

FieldReader::FieldReader(const Json& object) : object_(object) {
  if (!object_.is_object()) fail(json_detail::type_error("record", "an object", object_));
}

const Json* FieldReader::find(std::string_view name) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(name);
  return it == object_.end() ? nullptr : &*it;
}

namespace json_detail {
std::string type_error(std::string_view field, std::string_view expected, const Json& value) {
  return "invalid type: " + std::string(value.type_name()) + " for field `" + std::string(field) +
         "`, expected " + std::string(expected);
}
}  // namespace json_detail

OrderedJson f32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // to_chars gives the shortest text that reads back to this float. Stored as
  // the double nearest that text, nlohmann prints the same digits (its own
  // shortest form for doubles), adding ".0" to integral values.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double read_back = 0;
  std::from_chars(text, written.ptr, read_back);
  return read_back;
}

Result<StreamFrame, FrameError> json_frame(PacketType type, std::uint64_t timestamp_us, const OrderedJson& record) {
  std::string text;
  try {
    text = record.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const OrderedJson::exception& e) {
    return unexpected(FrameError::json(e.what()));
  }
  if (text.size() > kMaxPayloadSize) return unexpected(FrameError::payload_too_large(text.size()));
  return StreamFrame{
      .version = kProtocolVersion,
      .packet_type = type,
      .flags = 0,
      .sequence = 0,
      .timestamp_us = timestamp_us,
      .payload = SharedBytes::copy_of(text),
  };
}

}  // namespace quillonex
