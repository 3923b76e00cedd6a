#include "protocol/camera_command.h"

#include <array>
#include <type_traits>
#include <utility>

namespace quillonex {
namespace {

// ---- the argument list of each command, in wire order ----------------------------
// Fields<T>::visit(command, visitor) calls visitor(name, member) for every
// argument; `C` is T or const T, so one list serves writing and reading.

template <class T>
struct Fields;

#define QUILLONEX_COMMAND_FIELDS(Type, ...)       \
  template <>                                     \
  struct Fields<Type> {                           \
    template <class C, class V>                   \
    static void visit([[maybe_unused]] C& c, [[maybe_unused]] V& v) { __VA_ARGS__; } \
  }

QUILLONEX_COMMAND_FIELDS(SwitchCamera, v("camera_id", c.camera_id); v("physical_id", c.physical_id));
QUILLONEX_COMMAND_FIELDS(SetStreamProfile, v("width", c.width); v("height", c.height); v("fps", c.fps);
                         v("codec", c.codec); v("bitrate_kbps", c.bitrate_kbps));
QUILLONEX_COMMAND_FIELDS(SetBitrate, v("bitrate_kbps", c.bitrate_kbps));
QUILLONEX_COMMAND_FIELDS(SetZoom, v("ratio", c.ratio));
QUILLONEX_COMMAND_FIELDS(SetExposureMode, v("mode", c.mode));
QUILLONEX_COMMAND_FIELDS(SetManualExposure, v("iso", c.iso); v("exposure_time_ns", c.exposure_time_ns));
QUILLONEX_COMMAND_FIELDS(SetExposureCompensation, v("ev_steps", c.ev_steps));
QUILLONEX_COMMAND_FIELDS(SetAeLock, v("locked", c.locked));
QUILLONEX_COMMAND_FIELDS(SetFocusMode, v("mode", c.mode));
QUILLONEX_COMMAND_FIELDS(SetManualFocus, v("diopters", c.diopters));
QUILLONEX_COMMAND_FIELDS(TapToFocus, v("norm_x", c.norm_x); v("norm_y", c.norm_y));
QUILLONEX_COMMAND_FIELDS(SetWhiteBalance, v("mode", c.mode); v("kelvin", c.kelvin));
QUILLONEX_COMMAND_FIELDS(SetAwbLock, v("locked", c.locked));
QUILLONEX_COMMAND_FIELDS(SetStabilization, v("mode", c.mode));
QUILLONEX_COMMAND_FIELDS(SetTorch, v("enabled", c.enabled); v("strength", c.strength));
QUILLONEX_COMMAND_FIELDS(SetHdr, v("enabled", c.enabled));
QUILLONEX_COMMAND_FIELDS(SetTransform, v("rotation_deg", c.rotation_deg); v("mirror_horizontal", c.mirror_horizontal);
                         v("mirror_vertical", c.mirror_vertical));
QUILLONEX_COMMAND_FIELDS(SetAudioEnabled, v("enabled", c.enabled));
QUILLONEX_COMMAND_FIELDS(RequestKeyframe, (void)0);

#undef QUILLONEX_COMMAND_FIELDS

// The wire texts of each enumeration an argument can hold.
constexpr const auto& texts_of(VideoCodec) { return kVideoCodecTexts; }
constexpr const auto& texts_of(ExposureMode) { return kExposureModeTexts; }
constexpr const auto& texts_of(FocusMode) { return kFocusModeTexts; }
constexpr const auto& texts_of(WhiteBalanceMode) { return kWhiteBalanceModeTexts; }
constexpr const auto& texts_of(StabilizationMode) { return kStabilizationModeTexts; }

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- writing ---------------------------------------------------------------------------

class ArgumentWriter {
 public:
  explicit ArgumentWriter(OrderedJson& json) : json_(json) {}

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
    } else if constexpr (std::is_same_v<T, float>) {
      return f32_json(value);
    } else if constexpr (std::is_enum_v<T>) {
      const std::string_view text = enum_to_text(value, texts_of(value));
      if (text.empty() && !error_) error_ = "the value has no name on the wire (raw RGBA cannot be requested)";
      return text;
    } else {
      return value;
    }
  }

  OrderedJson& json_;
  std::optional<std::string> error_;
};

Result<OrderedJson, std::string> command_to_json(const CameraCommand& command) {
  return std::visit(
      [](const auto& typed) -> Result<OrderedJson, std::string> {
        using T = std::decay_t<decltype(typed)>;
        OrderedJson json;
        json["cmd"] = T::kName;
        ArgumentWriter writer(json);
        Fields<T>::visit(typed, writer);
        if (writer.error()) return unexpected(*writer.error());
        return json;
      },
      command);
}

// ---- reading ---------------------------------------------------------------------------

struct ArgumentReader {
  FieldReader& reader;

  template <class T>
  void operator()(std::string_view name, T& out) {
    if constexpr (IsOptional<T>::value) {
      reader.optional(name, out);
    } else if constexpr (std::is_enum_v<T>) {
      reader.required_enum(name, out, texts_of(out));
    } else {
      reader.required(name, out);
    }
  }
};

template <class T>
Result<CameraCommand, std::string> read_arguments(const Json& json) {
  T command;
  FieldReader reader(json);
  ArgumentReader visitor{reader};
  Fields<T>::visit(command, visitor);
  if (!reader.ok()) return unexpected(*reader.error());
  return CameraCommand(std::move(command));
}

using CommandReader = Result<CameraCommand, std::string> (*)(const Json&);
struct NamedReader {
  std::string_view name;
  CommandReader read;
};

template <std::size_t... I>
constexpr auto make_readers(std::index_sequence<I...>) {
  return std::array<NamedReader, sizeof...(I)>{
      NamedReader{std::variant_alternative_t<I, CameraCommand>::kName,
                  &read_arguments<std::variant_alternative_t<I, CameraCommand>>}...};
}

constexpr auto kReaders = make_readers(std::make_index_sequence<std::variant_size_v<CameraCommand>>());

std::string unknown_command_error(std::string_view name) {
  std::string message = "unknown variant `" + std::string(name) + "`, expected ";
  for (std::size_t i = 0; i < kReaders.size(); ++i) {
    if (i > 0) message += (i + 1 == kReaders.size()) ? " or " : ", ";
    message += "`" + std::string(kReaders[i].name) + "`";
  }
  return message;
}

}  // namespace

std::string_view command_name(const CameraCommand& command) {
  return std::visit([](const auto& typed) { return std::decay_t<decltype(typed)>::kName; }, command);
}

Result<std::string, std::string> command_json_text(const CameraCommand& command) {
  auto json = command_to_json(command);
  if (!json) return unexpected(std::move(json).error());
  try {
    return json->dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const OrderedJson::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

Result<StreamFrame, FrameError> command_frame(const CameraCommand& command, std::uint32_t sequence,
                                              std::uint64_t now_us) {
  auto json = command_to_json(command);
  if (!json) return unexpected(FrameError::json(std::move(json).error()));
  auto frame = json_frame(PacketType::Command, now_us, *json);
  if (frame) frame->sequence = sequence;
  return frame;
}

Result<CameraCommand, std::string> parse_command(std::span<const std::uint8_t> payload) {
  auto json = parse_json_strict(payload);
  if (!json) return unexpected(std::move(json).error());
  std::string name;
  FieldReader reader(*json);
  reader.required("cmd", name);
  if (!reader.ok()) return unexpected(*reader.error());
  for (const auto& entry : kReaders) {
    if (entry.name == name) return entry.read(*json);
  }
  return unexpected(unknown_command_error(name));
}

}  // namespace quillonex
