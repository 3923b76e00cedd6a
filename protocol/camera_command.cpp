#include "protocol/camera_command.h"

#include <array>
#include <type_traits>
#include <utility>

#include "protocol/record_fields.h"

namespace quillonex {

// ---- the argument list of each command, in wire order ----------------------------

QUILLONEX_RECORD_FIELDS(SwitchCamera, v("camera_id", c.camera_id); v("physical_id", c.physical_id));
QUILLONEX_RECORD_FIELDS(SetStreamProfile, v("width", c.width); v("height", c.height); v("fps", c.fps);
                        v("codec", c.codec); v("bitrate_kbps", c.bitrate_kbps));
QUILLONEX_RECORD_FIELDS(SetBitrate, v("bitrate_kbps", c.bitrate_kbps));
QUILLONEX_RECORD_FIELDS(SetZoom, v("ratio", c.ratio));
QUILLONEX_RECORD_FIELDS(SetExposureMode, v("mode", c.mode));
QUILLONEX_RECORD_FIELDS(SetManualExposure, v("iso", c.iso); v("exposure_time_ns", c.exposure_time_ns));
QUILLONEX_RECORD_FIELDS(SetExposureCompensation, v("ev_steps", c.ev_steps));
QUILLONEX_RECORD_FIELDS(SetAeLock, v("locked", c.locked));
QUILLONEX_RECORD_FIELDS(SetFocusMode, v("mode", c.mode));
QUILLONEX_RECORD_FIELDS(SetManualFocus, v("diopters", c.diopters));
QUILLONEX_RECORD_FIELDS(TapToFocus, v("norm_x", c.norm_x); v("norm_y", c.norm_y));
QUILLONEX_RECORD_FIELDS(SetWhiteBalance, v("mode", c.mode); v("kelvin", c.kelvin));
QUILLONEX_RECORD_FIELDS(SetAwbLock, v("locked", c.locked));
QUILLONEX_RECORD_FIELDS(SetStabilization, v("mode", c.mode));
QUILLONEX_RECORD_FIELDS(SetTorch, v("enabled", c.enabled); v("strength", c.strength));
QUILLONEX_RECORD_FIELDS(SetHdr, v("enabled", c.enabled));
QUILLONEX_RECORD_FIELDS(SetTransform, v("rotation_deg", c.rotation_deg); v("mirror_horizontal", c.mirror_horizontal);
                        v("mirror_vertical", c.mirror_vertical));
QUILLONEX_RECORD_FIELDS(SetAudioEnabled, v("enabled", c.enabled));
QUILLONEX_RECORD_FIELDS(RequestKeyframe, (void)0);

namespace {

using record_fields::read_record;

constexpr std::string_view kUnnamedArgument = "the value has no name on the wire (raw RGBA cannot be requested)";

// ---- writing ---------------------------------------------------------------------------

Result<OrderedJson, std::string> command_to_json(const CameraCommand& command) {
  return std::visit(
      [](const auto& typed) -> Result<OrderedJson, std::string> {
        using T = std::decay_t<decltype(typed)>;
        OrderedJson json;
        json["cmd"] = T::kName;
        record_fields::FieldWriter writer(json, kUnnamedArgument);
        record_fields::Fields<T>::visit(typed, writer);
        if (writer.error()) return unexpected(*writer.error());
        return json;
      },
      command);
}

// ---- reading ---------------------------------------------------------------------------

template <class T>
Result<CameraCommand, std::string> read_arguments(const Json& json) {
  auto command = read_record<T>(json);
  if (!command) return unexpected(std::move(command).error());
  return CameraCommand(std::move(*command));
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
