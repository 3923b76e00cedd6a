#include "protocol/camera_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quillonex {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct WireCase {
  CameraCommand command;
  std::string_view text;
};

// Every command with its exact text; arguments in table order, no whitespace.
const WireCase kWireCases[] = {
    {SwitchCamera{"0", std::nullopt}, R"({"cmd":"switch_camera","camera_id":"0","physical_id":null})"},
    {SwitchCamera{"2", "5"}, R"({"cmd":"switch_camera","camera_id":"2","physical_id":"5"})"},
    {SwitchCamera{"a\"b\\c\n", std::nullopt},
     R"({"cmd":"switch_camera","camera_id":"a\"b\\c\n","physical_id":null})"},
    {SetStreamProfile{1920, 1080, 30, VideoCodec::H264, 8000},
     R"({"cmd":"set_stream_profile","width":1920,"height":1080,"fps":30,"codec":"h264","bitrate_kbps":8000})"},
    {SetStreamProfile{3840, 2160, 60, VideoCodec::Hevc, 4294967295u},
     R"({"cmd":"set_stream_profile","width":3840,"height":2160,"fps":60,"codec":"h265","bitrate_kbps":4294967295})"},
    {SetBitrate{12000}, R"({"cmd":"set_bitrate","bitrate_kbps":12000})"},
    {SetZoom{2.0f}, R"({"cmd":"set_zoom","ratio":2.0})"},
    {SetZoom{1.5f}, R"({"cmd":"set_zoom","ratio":1.5})"},
    {SetExposureMode{ExposureMode::Manual}, R"({"cmd":"set_exposure_mode","mode":"manual"})"},
    {SetManualExposure{800, 33333333}, R"({"cmd":"set_manual_exposure","iso":800,"exposure_time_ns":33333333})"},
    {SetManualExposure{100, 18446744073709551615u},
     R"({"cmd":"set_manual_exposure","iso":100,"exposure_time_ns":18446744073709551615})"},
    {SetExposureCompensation{-2}, R"({"cmd":"set_exposure_compensation","ev_steps":-2})"},
    {SetExposureCompensation{0}, R"({"cmd":"set_exposure_compensation","ev_steps":0})"},
    {SetExposureCompensation{-2147483647 - 1}, R"({"cmd":"set_exposure_compensation","ev_steps":-2147483648})"},
    {SetAeLock{true}, R"({"cmd":"set_ae_lock","locked":true})"},
    {SetFocusMode{FocusMode::ContinuousVideo}, R"({"cmd":"set_focus_mode","mode":"continuous_video"})"},
    {SetFocusMode{FocusMode::Infinity}, R"({"cmd":"set_focus_mode","mode":"infinity"})"},
    {SetManualFocus{0.1f}, R"({"cmd":"set_manual_focus","diopters":0.1})"},
    {TapToFocus{0.25f, 0.75f}, R"({"cmd":"tap_to_focus","norm_x":0.25,"norm_y":0.75})"},
    {SetWhiteBalance{WhiteBalanceMode::Auto, std::nullopt}, R"({"cmd":"set_white_balance","mode":"auto","kelvin":null})"},
    {SetWhiteBalance{WhiteBalanceMode::ManualKelvin, 5600},
     R"({"cmd":"set_white_balance","mode":"manual_kelvin","kelvin":5600})"},
    {SetAwbLock{false}, R"({"cmd":"set_awb_lock","locked":false})"},
    {SetStabilization{StabilizationMode::Electronic}, R"({"cmd":"set_stabilization","mode":"electronic"})"},
    {SetTorch{true, 3}, R"({"cmd":"set_torch","enabled":true,"strength":3})"},
    {SetHdr{true}, R"({"cmd":"set_hdr","enabled":true})"},
    {SetTransform{270, false, false},
     R"({"cmd":"set_transform","rotation_deg":270,"mirror_horizontal":false,"mirror_vertical":false})"},
    {SetAudioEnabled{true}, R"({"cmd":"set_audio_enabled","enabled":true})"},
    {RequestKeyframe{}, R"({"cmd":"request_keyframe"})"},
};

TEST(CameraCommandWire, EachCommandHasItsExactTextAndReadsBack) {
  for (const auto& c : kWireCases) {
    SCOPED_TRACE(c.text);
    const auto text = command_json_text(c.command);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
    const auto parsed = parse_command(bytes_of(c.text));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.command);
  }
}

TEST(CameraCommandWire, EveryCommandKindIsCovered) {
  std::vector<bool> covered(std::variant_size_v<CameraCommand>);
  for (const auto& c : kWireCases) covered[c.command.index()] = true;
  for (std::size_t i = 0; i < covered.size(); ++i) EXPECT_TRUE(covered[i]) << "alternative " << i;
}

TEST(CameraCommandWire, F32ArgumentsInShortestFormOrNull) {
  struct Case {
    float ratio;
    const char* value;
  };
  const Case cases[] = {
      {2.0f, "2.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.1f, "1.1"},
      {0.3f, "0.3"},
      {123456.79f, "123456.79"},
      {1e-7f, "1e-07"},
      {3e20f, "3e+20"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto text = command_json_text(SetZoom{c.ratio});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::string(R"({"cmd":"set_zoom","ratio":)") + c.value + "}");
    const auto parsed = parse_command(bytes_of(*text));
    if (std::isfinite(c.ratio)) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(std::get<SetZoom>(*parsed).ratio, c.ratio);
      EXPECT_EQ(std::signbit(std::get<SetZoom>(*parsed).ratio), std::signbit(c.ratio));
    } else {
      // Not finite went out as null; a reader refuses it instead of inventing a value.
      EXPECT_FALSE(parsed);
    }
  }
}

TEST(CameraCommandWire, RawRgbaCannotBeRequested) {
  const CameraCommand command = SetStreamProfile{640, 480, 30, VideoCodec::RawRgba, 1000};
  EXPECT_FALSE(command_json_text(command));
  EXPECT_FALSE(command_frame(command, 1, 2));
}

TEST(CameraCommandWire, InvalidUtf8IdentifierIsAnErrorNotAnException) {
  const CameraCommand command = SwitchCamera{"\xff\xfe", std::nullopt};
  EXPECT_FALSE(command_json_text(command));
  EXPECT_FALSE(command_frame(command, 1, 2));
}

TEST(CameraCommandFrame, HeaderCarriesSequenceAndTime) {
  const auto frame = command_frame(SetExposureCompensation{-2}, 42, 1'700'000'000'000'000u);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->version, 1);
  EXPECT_EQ(frame->packet_type, PacketType::Command);
  EXPECT_EQ(frame->flags, 0);
  EXPECT_EQ(frame->sequence, 42u);
  EXPECT_EQ(frame->timestamp_us, 1'700'000'000'000'000u);
  EXPECT_EQ(frame->payload.text(), R"({"cmd":"set_exposure_compensation","ev_steps":-2})");
  const auto decoded = decode_frame(encode_frame(*frame));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->sequence, 42u);
  EXPECT_EQ(parse_command(decoded->payload).has_value(), true);
}

TEST(CameraCommandParse, LenientWhereRecordsAreLenient) {
  struct Case {
    std::string_view text;
    CameraCommand expected;
  };
  const Case cases[] = {
      {R"( {"ratio": 3, "cmd": "set_zoom"} )", SetZoom{3.0f}},
      {R"({"cmd":"switch_camera","camera_id":"1"})", SwitchCamera{"1", std::nullopt}},
      {R"({"cmd":"set_white_balance","mode":"cloudy"})", SetWhiteBalance{WhiteBalanceMode::Cloudy, std::nullopt}},
      {R"({"cmd":"request_keyframe","reason":"decoder reset"})", RequestKeyframe{}},
      {"{\"cmd\":\"set_hdr\",\"enabled\":false}\r\n\t ", SetHdr{false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_command(bytes_of(c.text));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(CameraCommandParse, RefusesMalformedCommands) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: any error
  };
  const Case cases[] = {
      {R"({"ratio":2.0})", "missing field `cmd`"},
      {R"({"cmd":"set_zoom"})", "missing field `ratio`"},
      {R"({"cmd":"set_zoom","ratio":null})", ""},
      {R"({"cmd":"set_torch","enabled":true})", "missing field `strength`"},
      {R"({"cmd":"set_focus_mode","mode":"macro"})",
       "unknown variant `macro`, expected `continuous_video`, `auto`, `manual` or `infinity`"},
      {R"({"cmd":"set_stream_profile","width":1,"height":1,"fps":1,"codec":"raw","bitrate_kbps":1})", ""},
      {R"({"cmd":"self_destruct"})", ""},
      {R"({"cmd":"Set_Zoom","ratio":1})", ""},
      {R"({"cmd":4})", ""},
      {R"({"cmd":"set_transform","rotation_deg":65536,"mirror_horizontal":false,"mirror_vertical":false})", ""},
      {R"({"cmd":"set_exposure_compensation","ev_steps":1.5})", ""},
      {R"({"cmd":"set_bitrate","bitrate_kbps":-1})", ""},
      {R"({"cmd":"set_ae_lock","locked":"true"})", ""},
      {R"({"cmd":"set_white_balance","mode":"auto","kelvin":-5})", ""},
      {R"({"cmd":"set_hdr","enabled":true,"enabled":false})", "duplicate field `enabled`"},
      {R"({"cmd":"request_keyframe"}x)", ""},
      {R"(["request_keyframe"])", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_command(bytes_of(c.text));
    ASSERT_FALSE(parsed);
    if (!c.error.empty()) {
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  const auto unknown = parse_command(bytes_of(R"({"cmd":"self_destruct"})"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().rfind("unknown variant `self_destruct`, expected `switch_camera`, ", 0), 0u)
      << unknown.error();
}

TEST(CameraCommandName, NamesTheAlternative) {
  EXPECT_EQ(command_name(SetTransform{}), "set_transform");
  EXPECT_EQ(command_name(RequestKeyframe{}), "request_keyframe");
}

}  // namespace
}  // namespace quillonex
