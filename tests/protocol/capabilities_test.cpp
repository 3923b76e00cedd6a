#include "protocol/capabilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace std::string_literals;

namespace quillonex {
namespace {

// A complete Capabilities payload as a phone would send it (two lenses, the
// second one a physical sub-camera).
constexpr std::string_view kCapabilitiesText = R"json({
  "device_name": "Pixel Test", "manufacturer": "Acme", "model": "PT-1", "android_sdk": 34,
  "app_version": "2.3.1", "supported_codecs": ["h264", "h265", "mjpeg"],
  "supports_audio": true, "audio_sample_rate": 48000, "audio_channels": 2,
  "cameras": [
    {"camera_id": "0", "label": "Back 1x Wide 24mm f/1.8 (Main 50MP)", "facing": "back",
     "focal_length_mm": 6.9, "aperture": 1.8, "sensor_orientation_deg": 90,
     "min_zoom_ratio": 1, "max_zoom_ratio": 10.5, "supports_manual_sensor": true,
     "iso_min": 50, "iso_max": 6400, "exposure_time_min_ns": 10000, "exposure_time_max_ns": 8000000000,
     "ev_min": -12, "ev_max": 12, "ev_step": 0.16666667, "min_focus_distance_diopters": 10,
     "has_flash": true, "max_torch_strength": 5, "supports_ois": true, "supports_eis": false,
     "supports_hdr10": true,
     "supported_profiles": [{"width": 1920, "height": 1080, "max_fps": 60, "high_speed": false},
                            {"width": 1280, "height": 720, "max_fps": 240, "high_speed": true}]},
    {"camera_id": "0", "physical_id": "2", "label": "Back 0.5x Ultra Wide", "facing": "external",
     "focal_length_mm": 2.2, "aperture": 2.2, "sensor_orientation_deg": 270,
     "min_zoom_ratio": 0.5, "max_zoom_ratio": 1, "supports_manual_sensor": false,
     "iso_min": 0, "iso_max": 0, "exposure_time_min_ns": 0, "exposure_time_max_ns": 0,
     "ev_min": 0, "ev_max": 0, "ev_step": 0, "min_focus_distance_diopters": 0,
     "has_flash": false, "max_torch_strength": 0, "supports_ois": false, "supports_eis": true,
     "supports_hdr10": false, "supported_profiles": [], "vendor_extra": {"ignored": true}}
  ],
  "active_state": {
    "camera_id": "0", "physical_id": null, "width": 1920, "height": 1080, "fps": 30, "codec": "h265",
    "bitrate_kbps": 8000, "keyframe_interval_sec": 1, "zoom_ratio": 2.5, "exposure_mode": "manual",
    "ev_compensation": -3, "manual_iso": 400, "manual_exposure_ns": 16666666, "ae_lock": true,
    "focus_mode": "continuous_video", "manual_focus_diopters": 0.5, "white_balance_mode": "manual_kelvin",
    "manual_kelvin": 5600, "awb_lock": false, "stabilization": "hybrid", "torch_enabled": true,
    "torch_strength": 3, "hdr_enabled": false, "rotation_deg": 270, "mirror_horizontal": true,
    "mirror_vertical": false, "audio_enabled": true
  }
})json";

Result<DeviceCapabilities, std::string> parse_text(std::string_view text) {
  return parse_capabilities(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Json fixture() { return Json::parse(kCapabilitiesText); }

TEST(Capabilities, ReadsEveryFieldOfACompleteRecord) {
  const auto caps = parse_text(kCapabilitiesText);
  ASSERT_TRUE(caps) << caps.error();
  EXPECT_EQ(caps->device_name, "Pixel Test");
  EXPECT_EQ(caps->android_sdk, 34u);
  EXPECT_EQ(caps->supported_codecs, (std::vector{VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Mjpeg}));
  EXPECT_EQ(caps->audio_channels, 2);
  ASSERT_EQ(caps->cameras.size(), 2u);

  const CameraLensInfo& main = caps->cameras[0];
  EXPECT_EQ(main.physical_id, std::nullopt);
  EXPECT_EQ(main.label, "Back 1x Wide 24mm f/1.8 (Main 50MP)");
  EXPECT_EQ(main.facing, LensFacing::Back);
  EXPECT_FLOAT_EQ(main.aperture, 1.8f);
  EXPECT_EQ(main.exposure_time_max_ns, 8'000'000'000u);
  EXPECT_EQ(main.ev_min, -12);
  EXPECT_EQ(main.supported_profiles,
            (std::vector<VideoProfile>{{1920, 1080, 60, false}, {1280, 720, 240, true}}));

  const CameraLensInfo& wide = caps->cameras[1];
  EXPECT_EQ(wide.physical_id, "2");
  EXPECT_EQ(wide.facing, LensFacing::External);
  EXPECT_TRUE(wide.supported_profiles.empty());

  const ActiveCameraState& state = caps->active_state;
  EXPECT_EQ(state.physical_id, std::nullopt);
  EXPECT_EQ(state.codec, VideoCodec::Hevc);
  EXPECT_EQ(state.exposure_mode, ExposureMode::Manual);
  EXPECT_EQ(state.ev_compensation, -3);
  EXPECT_EQ(state.focus_mode, FocusMode::ContinuousVideo);
  EXPECT_EQ(state.white_balance_mode, WhiteBalanceMode::ManualKelvin);
  EXPECT_EQ(state.stabilization, StabilizationMode::Hybrid);
  EXPECT_EQ(state.rotation_deg, 270);
  EXPECT_TRUE(state.mirror_horizontal);
}

// One change to the fixture: the JSON text of a replacement value, or removal
// when null.
struct Mutation {
  const char* name;
  const char* pointer;
  const char* value;
};

Json mutated(const Mutation& m) {
  Json json = fixture();
  const Json::json_pointer pointer(m.pointer);
  if (m.value) {
    json[pointer] = Json::parse(m.value);
  } else {
    json[pointer.parent_pointer()].erase(pointer.back());
  }
  return json;
}

TEST(Capabilities, AcceptedVariations) {
  const Mutation cases[] = {
      {"lens physical_id null", "/cameras/1/physical_id", "null"},
      {"lens physical_id absent", "/cameras/1/physical_id", nullptr},
      {"state physical_id absent", "/active_state/physical_id", nullptr},
      {"facing front", "/cameras/0/facing", R"("front")"},
      {"f32 field as integer", "/cameras/0/aperture", "2"},
      {"f32 field negative fraction", "/active_state/zoom_ratio", "-0.25"},
      {"empty codec list", "/supported_codecs", "[]"},
      {"unknown top-level field", "/extra", "{}"},
      {"largest u64", "/cameras/0/exposure_time_max_ns", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto caps = parse_text(mutated(c).dump());
    EXPECT_TRUE(caps) << caps.error();
  }
  const auto caps = parse_text(mutated(cases[0]).dump());
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->cameras[1].physical_id, std::nullopt);
}

TEST(Capabilities, AnyBadFieldFailsTheWholeRecord) {
  struct Case {
    Mutation mutation;
    std::string error;  // empty: any error
  };
  const Case cases[] = {
      {{"lens without label", "/cameras/0/label", nullptr}, "missing field `label`"},
      {{"profile without high_speed", "/cameras/0/supported_profiles/1/high_speed", nullptr},
       "missing field `high_speed`"},
      {{"no active_state", "/active_state", nullptr}, "missing field `active_state`"},
      {{"no cameras", "/cameras", nullptr}, "missing field `cameras`"},
      {{"state without audio_enabled", "/active_state/audio_enabled", nullptr},
       "missing field `audio_enabled`"},
      {{"focus_mode macro", "/active_state/focus_mode", R"("macro")"},
       "unknown variant `macro`, expected `continuous_video`, `auto`, `manual` or `infinity`"},
      {{"unknown facing", "/cameras/0/facing", R"("side")"}, ""},
      {{"unknown codec in list", "/supported_codecs/1", R"("vp8")"}, ""},
      {{"unknown state codec", "/active_state/codec", R"("av1")"}, ""},
      {{"white balance in wrong case", "/active_state/white_balance_mode", R"("Auto")"}, ""},
      {{"stabilization null", "/active_state/stabilization", "null"}, ""},
      {{"camera_id not a string", "/cameras/0/camera_id", "0"}, ""},
      {{"width as text", "/active_state/width", R"("1920")"}, ""},
      {{"negative unsigned", "/cameras/0/iso_min", "-1"}, ""},
      {{"fraction in integer field", "/active_state/fps", "29.97"}, ""},
      {{"u16 out of range", "/cameras/0/sensor_orientation_deg", "65536"}, ""},
      {{"u8 out of range", "/audio_channels", "256"}, ""},
      {{"i32 out of range", "/active_state/ev_compensation", "2147483648"}, ""},
      {{"bool as number", "/supports_audio", "1"}, ""},
      {{"f32 as text", "/cameras/0/ev_step", R"("0.5")"}, ""},
      {{"f32 beyond range", "/cameras/0/aperture", "1e39"}, ""},
      {{"profiles not a list", "/cameras/0/supported_profiles", "{}"}, ""},
      {{"codec list not a list", "/supported_codecs", R"("h264")"}, ""},
      {{"lens not an object", "/cameras/1", R"("lens")"}, ""},
      {{"state not an object", "/active_state", "[]"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mutation.name);
    const auto caps = parse_text(mutated(c.mutation).dump());
    ASSERT_FALSE(caps);
    if (!c.error.empty()) {
      EXPECT_EQ(caps.error(), c.error);
    }
  }
}

TEST(Capabilities, TextAroundTheRecord) {
  const std::string record = fixture().dump();
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {record + " \t\r\n", true},
      {"\n " + record, true},
      {record + "x", false},
      {record + " {}", false},
      {record + "\0"s, false},
      {record + "\0garbage"s, false},
      {record.substr(0, record.size() - 1), false},
      {"", false},
      {"[]", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(c.text.size() > 8 ? c.text.size() - 8 : 0));
    EXPECT_EQ(parse_text(c.text).has_value(), c.accepted);
  }
  // A key repeated inside a nested object is refused like any other.
  std::string duplicated = record;
  duplicated.replace(duplicated.find("\"ae_lock\":true"), 14, "\"ae_lock\":true,\"ae_lock\":false");
  const auto caps = parse_text(duplicated);
  ASSERT_FALSE(caps);
  EXPECT_EQ(caps.error(), "duplicate field `ae_lock`");
}

TEST(Capabilities, WrittenRecordReadsBackEqual) {
  auto original = parse_text(kCapabilitiesText);
  ASSERT_TRUE(original);
  original->cameras[1].physical_id = "tele \"3\"";  // escaped on writing
  const auto frame = capabilities_frame(*original, 1234);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->packet_type, PacketType::Capabilities);
  EXPECT_EQ(frame->timestamp_us, 1234u);
  const auto text = frame->payload.text();
  // f32 fields come out in their short form and absent identifiers as null.
  EXPECT_NE(text.find("\"aperture\":1.8,"), std::string_view::npos) << text;
  EXPECT_NE(text.find("\"min_zoom_ratio\":1.0,"), std::string_view::npos) << text;
  EXPECT_NE(text.find("\"ev_step\":0.16666667,"), std::string_view::npos) << text;
  EXPECT_NE(text.find("\"camera_id\":\"0\",\"physical_id\":null,"), std::string_view::npos) << text;
  const auto reread = parse_capabilities(frame->payload);
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(*reread, *original);

  const auto state = parse_camera_state(SharedBytes::copy_of(camera_state_to_json(original->active_state)->dump()));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, original->active_state);
}

TEST(Capabilities, RawRgbaHasNoWireNameSoTheRecordIsNotWritten) {
  auto caps = parse_text(kCapabilitiesText);
  ASSERT_TRUE(caps);
  auto with_raw_state = *caps;
  with_raw_state.active_state.codec = VideoCodec::RawRgba;
  EXPECT_FALSE(capabilities_frame(with_raw_state, 0));
  auto with_raw_listed = *caps;
  with_raw_listed.supported_codecs.push_back(VideoCodec::RawRgba);
  EXPECT_FALSE(capabilities_to_json(with_raw_listed));
}

TEST(F32Json, ShortestFormThatReadsBack) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {2.0f, "2.0"},
      {0.0f, "0.0"},
      {-1.0f, "-1.0"},
      {0.1f, "0.1"},
      {1.8f, "1.8"},
      {10.5f, "10.5"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = f32_json(c.value).dump();
    EXPECT_EQ(text, c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(static_cast<float>(std::stod(text)), c.value);
    }
  }
}

// Every float of a sweep of bit patterns reads back from its written text.
TEST(F32Json, ReadsBackAcrossTheRange) {
  for (std::uint32_t bits = 0; bits < 0x7F80'0000u; bits += 0x0001'3579u) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    const std::string text = f32_json(value).dump();
    ASSERT_EQ(static_cast<float>(std::strtod(text.c_str(), nullptr)), value) << text;
  }
}

CameraLensInfo lens_with(std::vector<VideoProfile> profiles) {
  CameraLensInfo lens;
  lens.supported_profiles = std::move(profiles);
  return lens;
}

TEST(ProfileFitting, ChoosesTheRequestOrTheLargestFittingProfile) {
  const std::vector<VideoProfile> three = {{1920, 1080, 60, false}, {1280, 720, 120, true}, {3840, 2160, 30, false}};
  struct Case {
    const char* name;
    std::vector<VideoProfile> profiles;
    FrameSize requested;
    FrameSize fitted;
  };
  const Case cases[] = {
      {"no profiles: the request", {}, {1234, 567}, {1234, 567}},
      {"listed size", three, {1920, 1080}, {1920, 1080}},
      {"largest not larger", three, {2560, 1440}, {1920, 1080}},
      {"none that small: largest overall", three, {640, 480}, {3840, 2160}},
      {"equal areas: higher rate wins", {{1080, 1920, 30, false}, {1920, 1080, 60, false}, {1440, 1440, 30, false}},
       {2000, 2000}, {1920, 1080}},
      {"full tie: later profile wins", {{1920, 1080, 30, false}, {1080, 1920, 30, false}}, {2000, 2000}, {1080, 1920}},
      {"area computed in 64 bits", {{65535, 65535, 30, false}, {100, 100, 30, false}}, {65536, 65536}, {65535, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_profile(lens_with(c.profiles), c.requested), c.fitted);
  }
}

}  // namespace
}  // namespace quillonex
