/*
 * Converts relay messages and punch packets between C++ structs and compact JSON text. Each
 * message variant has one field list, walked either by a writer that fills a JSON object or by a
 * parser that fills a fresh struct, so both directions share the same names and order. Writing
 * dispatches on the alternative the variant holds; parsing reads "op" first and uses it to pick a
 * reader from a table built at compile time. Punch packets carry no "op" and spell out their
 * fields separately in each direction.
 */
#include "protocol/relay_message.h"

#include <array>
#include <type_traits>
#include <utility>

#include "protocol/json_record.h"

namespace quillonex {
namespace {

// ---- each variant's fields, in wire order ----------------------------------------
// Fields<T>::visit(message, visitor) calls visitor(name, member) for every
// field; `M` is T or const T, so one list serves writing and reading.

template <class T>
struct Fields;

// The primary template is only declared, so a RelayMessage alternative without a specialization
// like this one fails to compile instead of silently losing its fields.
template <>
struct Fields<RelayRegister> {
  template <class M, class V>
  static void visit(M& m, V& v) {
    v("room_code", m.room_code);
    v("role", m.role);
    v("device_name", m.device_name);
    v("local_udp_port", m.local_udp_port);
  }
};
template <>
struct Fields<RelayRegistered> {
  template <class M, class V>
  static void visit(M& m, V& v) {
    v("room_code", m.room_code);
    v("peer_present", m.peer_present);
    v("observed_ip", m.observed_ip);
  }
};
template <>
struct Fields<RelayPeerReady> {
  template <class M, class V>
  static void visit(M& m, V& v) {
    v("room_code", m.room_code);
    v("peer_name", m.peer_name);
    v("peer_public_udp", m.peer_public_udp);
    v("relay_ready", m.relay_ready);
  }
};
template <>
struct Fields<RelayUdpProbeAck> {
  template <class M, class V>
  static void visit(M& m, V& v) {
    v("observed_udp_addr", m.observed_udp_addr);
  }
};
template <>
struct Fields<RelayPeerDisconnected> {
  template <class M, class V>
  static void visit(M& m, V& v) {
    v("reason", m.reason);
  }
};
template <>
struct Fields<RelayError> {
  template <class M, class V>
  static void visit(M& m, V& v) {
    v("message", m.message);
  }
};

// Lets the visitors choose the nullable path from a member's type, so the field lists need no
// marker for optional fields.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

struct FieldWriter {
  OrderedJson& json;
  template <class T>
  void operator()(std::string_view name, const T& value) {
    // Keys keep their insertion order, so the order of the visit calls is the order on the wire.
    json[std::string(name)] = to_json(value);
  }
  template <class T>
  static OrderedJson to_json(const T& value) {
    if constexpr (IsOptional<T>::value) {
      // An empty optional keeps its key: a register message without a port is written with
      // "local_udp_port":null.
      return value ? to_json(*value) : OrderedJson(nullptr);
    } else if constexpr (std::is_same_v<T, PeerRole>) {
      // Needs its own branch because the JSON library would otherwise write the enumeration as a
      // number.
      return enum_to_text(value, kPeerRoleTexts);
    } else {
      return value;
    }
  }
};

// Nothing is checked between fields: the FieldReader keeps the first failure, and read_variant
// looks at it once after the visit.
struct FieldParser {
  FieldReader& reader;
  template <class T>
  void operator()(std::string_view name, T& out) {
    if constexpr (IsOptional<T>::value) {
      reader.optional(name, out);
    } else if constexpr (std::is_same_v<T, PeerRole>) {
      reader.required_enum(name, out, kPeerRoleTexts);
    } else {
      reader.required(name, out);
    }
  }
};

std::string compact(const OrderedJson& json) {
  // Texts from the network may hold invalid UTF-8; replace rather than throw.
  return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Returns the common RelayMessage type whatever T is, which gives every instantiation the same
// signature and lets them share one table of function pointers.
template <class T>
Result<RelayMessage, std::string> read_variant(const Json& json) {
  T message;
  FieldReader reader(json);
  FieldParser parser{reader};
  Fields<T>::visit(message, parser);
  if (!reader.ok()) return unexpected(*reader.error());
  return RelayMessage(std::move(message));
}

using VariantReader = Result<RelayMessage, std::string> (*)(const Json&);
struct NamedReader {
  std::string_view op;
  VariantReader read;
};

template <std::size_t... I>
constexpr auto make_readers(std::index_sequence<I...>) {
  // Expands to one entry per alternative in declaration order; index 0 gives {"register",
  // &read_variant<RelayRegister>}. An alternative added to RelayMessage therefore becomes
  // parseable without editing the table.
  return std::array<NamedReader, sizeof...(I)>{NamedReader{std::variant_alternative_t<I, RelayMessage>::kOp,
                                                           &read_variant<std::variant_alternative_t<I, RelayMessage>>}...};
}

constexpr auto kReaders = make_readers(std::make_index_sequence<std::variant_size_v<RelayMessage>>());

std::string unknown_op_error(std::string_view op) {
  std::string message = "unknown variant `" + std::string(op) + "`, expected ";
  for (std::size_t i = 0; i < kReaders.size(); ++i) {
    // With six readers, indexes 1 to 4 get a comma and index 5 gets " or ", so the list ends in
    // "`peer_disconnected` or `error`".
    if (i > 0) message += (i + 1 == kReaders.size()) ? " or " : ", ";
    message += "`" + std::string(kReaders[i].op) + "`";
  }
  return message;
}

}  // namespace

std::string relay_message_text(const RelayMessage& message) {
  return std::visit(
      [](const auto& typed) {
        using T = std::decay_t<decltype(typed)>;
        OrderedJson json;
        // Must precede the visit, or "op" would no longer be the first key.
        json["op"] = T::kOp;
        FieldWriter writer{json};
        Fields<T>::visit(typed, writer);
        return compact(json);
      },
      message);
}

StreamFrame relay_control_frame(const RelayMessage& message, std::uint64_t now_us) {
  return StreamFrame{
      .version = kProtocolVersion,
      .packet_type = PacketType::RelayControl,
      .flags = 0,
      .sequence = 0,
      .timestamp_us = now_us,
      .payload = SharedBytes::copy_of(relay_message_text(message)),
  };
}

Result<RelayMessage, std::string> parse_relay_message(std::span<const std::uint8_t> payload) {
  auto json = parse_json_strict(payload);
  if (!json) return unexpected(std::move(json).error());
  std::string op;
  FieldReader reader(*json);
  reader.required("op", op);
  if (!reader.ok()) return unexpected(*reader.error());
  // The match is exact and case-sensitive, so "Register" falls through to the unknown variant
  // error.
  for (const auto& entry : kReaders) {
    if (entry.op == op) return entry.read(*json);
  }
  return unexpected(unknown_op_error(op));
}

// These keys must stay in step with parse_punch_packet by hand, as no shared field list ties the
// two together.
std::string punch_packet_text(const UdpPunchPacket& packet) {
  OrderedJson json;
  json["magic"] = packet.magic;
  json["room_code"] = packet.room_code;
  json["role"] = enum_to_text(packet.role, kPeerRoleTexts);
  json["probe_id"] = packet.probe_id;
  return compact(json);
}

Result<UdpPunchPacket, std::string> parse_punch_packet(std::span<const std::uint8_t> datagram) {
  auto json = parse_json_strict(datagram);
  if (!json) return unexpected(std::move(json).error());
  UdpPunchPacket packet;
  FieldReader reader(*json);
  // The default magic never stands in for an absent one: the field is required, so a datagram
  // without it is an error.
  reader.required("magic", packet.magic)
      .required("room_code", packet.room_code)
      .required_enum("role", packet.role, kPeerRoleTexts)
      .required("probe_id", packet.probe_id);
  if (!reader.ok()) return unexpected(*reader.error());
  return packet;
}

}  // namespace quillonex
