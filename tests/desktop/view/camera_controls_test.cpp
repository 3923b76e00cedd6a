/*
 * Checks, without a window or a phone, what the camera panels send and display. A made-up phone
 * and a made-up camera state go into the slider builders, the slider values go into the command
 * builders, and the resulting commands are compared as exact JSON text. Later tests cover the
 * rules behind those commands (bitrate, frame rate, lens choice) and the texts shown, then feed in
 * broken lens ranges and non-finite numbers. The fixtures are rebuilt for each test, so no state
 * passes between tests, but expected numbers all over the file depend on the fixture values.
 */
#include "desktop/view/camera_controls.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillonex::desktop::view {
namespace {

// Both serve as hostile slider input further down. NaN matters most, because comparisons with it
// are false and a plain clamp can let it through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A command that cannot be turned into text yields its error message here, so a comparison with
// expected JSON fails with a readable reason instead of reading an empty result.
std::string json(const CameraCommand& command) {
  auto text = command_json_text(command);
  return text ? *text : "error: " + text.error();
}

// Only the two identifiers differ between lenses. The ranges are the limits the slider tests clamp
// to, so changing one here shifts expected values in several tests: ISO 9000 would come out as
// 3200, EV -9 as -6, and focus 12 as 8.
CameraLensInfo lens(std::string camera_id, std::optional<std::string> physical_id) {
  CameraLensInfo lens;
  lens.camera_id = std::move(camera_id);
  lens.physical_id = std::move(physical_id);
  lens.label = "lens";
  lens.iso_min = 100;
  lens.iso_max = 3200;
  lens.ev_min = -6;
  lens.ev_max = 6;
  lens.min_focus_distance_diopters = 8;
  lens.max_torch_strength = 3;
  // 1920x1080 is listed twice, at 60 and at 30 fps, so that merging sizes has to keep the better
  // rate. 1280x720 appears only with the flag set to true, which keeps it out of the resolution
  // list while its 240 fps still counts as the fastest rate of the lens.
  lens.supported_profiles = {{3840, 2160, 30, false}, {1920, 1080, 60, false}, {1280, 720, 240, true},
                             {1920, 1080, 30, false}};
  return lens;
}

// A phone with a main lens, its ultra-wide sub-camera and a fixed-focus front lens.
DeviceCapabilities phone() {
  DeviceCapabilities capabilities;
  // The order matters, since Switch Lens steps through this list and wraps at its end. The first
  // two entries share camera id "0" and differ only in the physical id, so matching on the camera
  // id alone would confuse them.
  capabilities.cameras = {lens("0", std::nullopt), lens("0", "2"), lens("1", std::nullopt)};
  // A closest focus distance of 0 diopters is what makes the focus slider report a fixed-focus
  // lens.
  capabilities.cameras[2].min_focus_distance_diopters = 0;
  return capabilities;
}

// The camera state most tests start from. Several values lie outside the lens ranges on purpose,
// so that clamping becomes visible. Fields not set here keep their defaults, and the tests rely on
// that: no physical id, torch off at strength 0, and no mirroring.
ActiveCameraState mirror() {
  ActiveCameraState state;
  state.camera_id = "0";
  state.width = 1920;
  state.height = 1080;
  state.fps = 30;
  state.codec = VideoCodec::H264;
  state.bitrate_kbps = 8000;
  state.zoom_ratio = 1;
  // Twice the lens maximum of 3200, so the ISO slider has to clamp it; without a lens the range
  // reaches 6400 and the value stays.
  state.manual_iso = 6400;
  state.manual_exposure_ns = 200'000'000;  // 200 ms: beyond the shutter slider's 100 ms
  state.focus_mode = FocusMode::Manual;
  state.manual_focus_diopters = 2.5f;
  state.manual_kelvin = 5000;
  state.rotation_deg = 90;
  return state;
}

// Takes the state by value, so the caller's copy stays as it was and one base state can serve many
// table rows. The change is a plain function pointer, so only lambdas without captures fit.
ActiveCameraState with(ActiveCameraState state, void (*change)(ActiveCameraState&)) {
  change(state);
  return state;
}

// Looks a button up by its visible label, which ties the label to the value it sends: renaming a
// button fails the test as surely as changing its value.
template <class T, std::size_t N>
T choice(const std::array<Choice<T>, N>& choices, std::string_view label) {
  for (const auto& entry : choices) {
    if (entry.label == label) return entry.value;
  }
  // This records a failure without ending the test. The function must still return something, so
  // the first value stands in and the remaining rows are checked too.
  ADD_FAILURE() << "no button " << label;
  return choices[0].value;
}

// One row of the table: the name printed on a mismatch, the command as the control builds it, and
// the exact JSON expected, including the order of the keys.
struct ControlCase {
  const char* control;
  CameraCommand command;
  std::string_view text;
};

// Every control of the panels and the toolbar: what one user action sends.
TEST(CameraControls, EachControlSendsItsCommand) {
  const DeviceCapabilities caps = phone();
  const ActiveCameraState m = mirror();
  // Points into caps, so caps has to outlive it. With camera id "0" and no physical id in the
  // state, this is the first lens.
  const CameraLensInfo* active = active_lens(&caps, m);
  // Rows that dereference a result need inputs for which a command exists. Profile rows change one
  // setting and keep the rest: choosing 1280x720, listed at 60 fps, still sends the current 30,
  // while a new codec keeps the 8000 kbps in use. Slider values are rounded, then limited: 12345.6
  // gives 12346 and 90000 gives 50000. Shutter values are in microseconds and go out in
  // nanoseconds, so 8000 becomes 8000000. Zoom moves in steps of 0.5 and stops at 0.5 and 10, so
  // 9.8 gives 10.
  const ControlCase cases[] = {
      {"lens row", switch_camera_to(caps.cameras[1]),
       R"({"cmd":"switch_camera","camera_id":"0","physical_id":"2"})"},
      {"Switch Lens from the first", *switch_lens(&caps, m),
       R"({"cmd":"switch_camera","camera_id":"0","physical_id":"2"})"},
      {"Switch Lens from the third wraps to the first",
       *switch_lens(&caps, with(m, [](ActiveCameraState& s) { s.camera_id = "1"; })),
       R"({"cmd":"switch_camera","camera_id":"0","physical_id":null})"},
      {"Switch Lens with no lens matching takes the second",
       *switch_lens(&caps, with(m, [](ActiveCameraState& s) { s.camera_id = "9"; })),
       R"({"cmd":"switch_camera","camera_id":"0","physical_id":"2"})"},
      {"resolution entry", resolution_command(m, {1280, 720, 60}, 0),
       R"({"cmd":"set_stream_profile","width":1280,"height":720,"fps":30,"codec":"h264","bitrate_kbps":4000})"},
      {"resolution entry with a bitrate set", resolution_command(m, {3840, 2160, 30}, 7000),
       R"({"cmd":"set_stream_profile","width":3840,"height":2160,"fps":30,"codec":"h264","bitrate_kbps":7000})"},
      {"Target FPS 24", target_fps_command(m, choice(kTargetFpsChoices, "24"), 0),
       R"({"cmd":"set_stream_profile","width":1920,"height":1080,"fps":24,"codec":"h264","bitrate_kbps":5100})"},
      {"Target FPS 120", target_fps_command(m, choice(kTargetFpsChoices, "120"), 0),
       R"({"cmd":"set_stream_profile","width":1920,"height":1080,"fps":120,"codec":"h264","bitrate_kbps":14099})"},
      {"codec HEVC", codec_command(m, choice(kCodecChoices, "HEVC")),
       R"({"cmd":"set_stream_profile","width":1920,"height":1080,"fps":30,"codec":"h265","bitrate_kbps":8000})"},
      {"codec MJPEG", codec_command(m, choice(kCodecChoices, "MJPEG")),
       R"({"cmd":"set_stream_profile","width":1920,"height":1080,"fps":30,"codec":"mjpeg","bitrate_kbps":8000})"},
      {"bitrate slider", bitrate_command(12345.6f), R"({"cmd":"set_bitrate","bitrate_kbps":12346})"},
      {"bitrate slider above the range", bitrate_command(90000), R"({"cmd":"set_bitrate","bitrate_kbps":50000})"},
      {"bitrate slider below the range", bitrate_command(10), R"({"cmd":"set_bitrate","bitrate_kbps":250})"},
      {"preset 2.5M", SetBitrate{choice(kBitratePresets, "2.5M")}, R"({"cmd":"set_bitrate","bitrate_kbps":2500})"},
      {"preset 500k", SetBitrate{choice(kBitratePresets, "500k")}, R"({"cmd":"set_bitrate","bitrate_kbps":500})"},
      {"stabilization EIS", SetStabilization{choice(kStabilizationChoices, "EIS")},
       R"({"cmd":"set_stabilization","mode":"electronic"})"},
      {"stabilization OIS", SetStabilization{choice(kStabilizationChoices, "OIS")},
       R"({"cmd":"set_stabilization","mode":"optical"})"},
      {"HDR 10-bit", SetHdr{true}, R"({"cmd":"set_hdr","enabled":true})"},
      {"Flash Strength", torch_strength_command(torch_strength_slider(active, m), 2.6f),
       R"({"cmd":"set_torch","enabled":true,"strength":3})"},
      {"Flash Strength beyond the lens", torch_strength_command(torch_strength_slider(active, m), 9),
       R"({"cmd":"set_torch","enabled":true,"strength":3})"},
      {"Manual", SetExposureMode{choice(kExposureChoices, "Manual")},
       R"({"cmd":"set_exposure_mode","mode":"manual"})"},
      {"Auto AE", SetExposureMode{choice(kExposureChoices, "Auto AE")}, R"({"cmd":"set_exposure_mode","mode":"auto"})"},
      {"AE Lock", SetAeLock{true}, R"({"cmd":"set_ae_lock","locked":true})"},
      {"ISO slider", *manual_exposure_change(manual_exposure_sliders(active, m), 800, 100000),
       R"({"cmd":"set_manual_exposure","iso":800,"exposure_time_ns":100000000})"},
      {"shutter slider", *manual_exposure_change(manual_exposure_sliders(active, m), 3200, 8000),
       R"({"cmd":"set_manual_exposure","iso":3200,"exposure_time_ns":8000000})"},
      {"EV slider", ev_command(ev_slider(active, m), -2.4f), R"({"cmd":"set_exposure_compensation","ev_steps":-2})"},
      {"EV slider beyond the lens", ev_command(ev_slider(active, m), -9),
       R"({"cmd":"set_exposure_compensation","ev_steps":-6})"},
      {"focus AF-S", SetFocusMode{choice(kFocusChoices, "AF-S")}, R"({"cmd":"set_focus_mode","mode":"auto"})"},
      {"focus AF-C", SetFocusMode{choice(kFocusChoices, "AF-C")},
       R"({"cmd":"set_focus_mode","mode":"continuous_video"})"},
      {"focus slider", focus_command(focus_slider(active, m), 3.25f), R"({"cmd":"set_manual_focus","diopters":3.25})"},
      {"focus slider beyond the lens", focus_command(focus_slider(active, m), 12),
       R"({"cmd":"set_manual_focus","diopters":8.0})"},
      {"white balance Tungsten", white_balance_command(m, choice(kWhiteBalanceChoices, "Tungsten")),
       R"({"cmd":"set_white_balance","mode":"incandescent","kelvin":5000})"},
      {"white balance Manual K", white_balance_command(m, choice(kWhiteBalanceChoices, "Manual K")),
       R"({"cmd":"set_white_balance","mode":"manual_kelvin","kelvin":5000})"},
      {"Kelvin slider", kelvin_command(5600.4f), R"({"cmd":"set_white_balance","mode":"manual_kelvin","kelvin":5600})"},
      {"Kelvin slider beyond the range", kelvin_command(12000),
       R"({"cmd":"set_white_balance","mode":"manual_kelvin","kelvin":9000})"},
      {"zoom - at 1.0", zoom_out_command(m), R"({"cmd":"set_zoom","ratio":0.5})"},
      {"zoom - at 0.5 stays", zoom_out_command(with(m, [](ActiveCameraState& s) { s.zoom_ratio = 0.5f; })),
       R"({"cmd":"set_zoom","ratio":0.5})"},
      {"zoom + at 9.8", zoom_in_command(with(m, [](ActiveCameraState& s) { s.zoom_ratio = 9.8f; })),
       R"({"cmd":"set_zoom","ratio":10.0})"},
      {"zoom + at 10.0 stays", zoom_in_command(with(m, [](ActiveCameraState& s) { s.zoom_ratio = 10; })),
       R"({"cmd":"set_zoom","ratio":10.0})"},
      {"Flash on", flash_command(m), R"({"cmd":"set_torch","enabled":true,"strength":2})"},
      {"Flash off keeps a stronger level", flash_command(with(m, [](ActiveCameraState& s) {
         // With the torch on, the same button has to send enabled false.
         s.torch_enabled = true;
         // Above the lens maximum of 3, yet it goes out as 4: the flash button works from the
         // state alone and has no lens to limit by. A strength of 0, as in the base state, goes
         // out as 2.
         s.torch_strength = 4;
       })),
       R"({"cmd":"set_torch","enabled":false,"strength":4})"},
      {"AF", auto_focus_command(), R"({"cmd":"tap_to_focus","norm_x":0.5,"norm_y":0.5})"},
      {"Flip", flip_command(m),
       R"({"cmd":"set_transform","rotation_deg":90,"mirror_horizontal":true,"mirror_vertical":false})"},
      {"Rotate", rotate_command(m),
       R"({"cmd":"set_transform","rotation_deg":180,"mirror_horizontal":false,"mirror_vertical":false})"},
      {"Rotate from 270", rotate_command(with(m, [](ActiveCameraState& s) {
         // A quarter turn from here would be 360, which has to be sent as 0.
         s.rotation_deg = 270;
         // Set so that the row also shows that rotating carries the current mirroring along,
         // because one command holds all three transform values.
         s.mirror_vertical = true;
       })),
       R"({"cmd":"set_transform","rotation_deg":0,"mirror_horizontal":false,"mirror_vertical":true})"},
  };
  // The expectation does not stop the loop, so one run lists all rows that differ, each with its
  // control name.
  for (const ControlCase& c : cases) EXPECT_EQ(json(c.command), c.text) << c.control;
}

// An empty lens list and absent capabilities both have to give no command. With an empty list
// there is also no first lens to fall back on, so the active lens is null and callers must cope
// with that.
TEST(CameraControls, SwitchLensIsDisabledWithoutLenses) {
  DeviceCapabilities empty = phone();
  empty.cameras.clear();
  EXPECT_FALSE(switch_lens(&empty, mirror()));
  EXPECT_FALSE(switch_lens(nullptr, mirror()));
  EXPECT_EQ(active_lens(&empty, mirror()), nullptr);
}

// A missing physical id is compared like any other value: a state without one matches the main
// lens at index 0, and "2" matches the sub-camera at index 1. With "7" the camera id still fits,
// but the pair does not, so there is no match.
TEST(CameraControls, ActiveLensMatchesBothIdentifiers) {
  const DeviceCapabilities caps = phone();
  ActiveCameraState state = mirror();
  EXPECT_EQ(matching_lens(caps, state), 0u);
  state.physical_id = "2";
  EXPECT_EQ(matching_lens(caps, state), 1u);
  state.physical_id = "7";
  EXPECT_EQ(matching_lens(caps, state), std::nullopt);
  // The addresses are compared, which shows that the result points into the given capabilities and
  // is not a copy.
  EXPECT_EQ(active_lens(&caps, state), &caps.cameras[0]) << "the first lens stands in";
}

// A cell of 0 means that no bitrate was set, so the rule computes one; another value is used as it
// is.
struct BitrateCase {
  std::uint32_t cell, width, height, fps, kbps;
};

// The rule takes a base rate from the pixel count and multiplies it by a factor for the frame
// rate. The rows give bases of 4000, 6000, 10000 and 18000 kbps, and factors of 0.85 up to 25 fps,
// 1 from 26 to 54, 1.65 from 55 to 99, and 2.35 from 100. For example, 1920x1080 at 55 fps is 6000
// x 1.65 = 9900.
TEST(CameraControls, BitrateRuleForProfileChanges) {
  // Sizes such as 2073599 x 1 are no real formats; they place the pixel count exactly one below a
  // limit. The row with the largest sizes needs a 64-bit product: in 32 bits it would wrap to 1
  // and pick the lowest base.
  const BitrateCase cases[] = {
      {0, 3840, 2160, 60, 29700},   // 18000 x 1.65
      {0, 2560, 1440, 60, 16500},   // 10000 x 1.65
      {0, 1920, 1080, 120, 14099},  // 6000 x 2.35 in single precision, truncated
      {0, 1280, 720, 24, 3400},     // 4000 x 0.85
      {0, 1920, 1080, 30, 6000},    // exactly 2,073,600 pixels is not below it
      {0, 2073599, 1, 30, 4000},
      {0, 3686400, 1, 30, 10000},
      {0, 8294399, 1, 30, 10000},
      {0, 1920, 1080, 54, 6000},  // 54 is not above 54
      {0, 1920, 1080, 55, 9900},
      {0, 1920, 1080, 99, 9900},
      {0, 1920, 1080, 100, 14099},
      {0, 1920, 1080, 26, 6000},
      {0, 1920, 1080, 25, 5100},
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 30, 18000},  // the pixel count does not wrap
      {12000, 3840, 2160, 60, 12000},           // the bitrate cell wins
  };
  for (const BitrateCase& c : cases) {
    EXPECT_EQ(stream_bitrate_kbps(c.cell, c.width, c.height, c.fps), c.kbps)
        << c.width << "x" << c.height << "@" << c.fps << " cell " << c.cell;
  }
}

// Values inside the range pass unchanged even when no button offers them, such as 25. Outside it
// the nearer end is sent, so 0 becomes 24 and 240 becomes 120.
TEST(CameraControls, TargetFpsStaysWithin24To120) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 24}, {24, 24}, {25, 25}, {30, 30}, {120, 120},
                                                           {121, 120}, {240, 120}};
  for (const auto& [chosen, sent] : cases) {
    EXPECT_EQ(target_fps_command(mirror(), chosen, 0).fps, sent) << chosen;
  }
}

TEST(CameraControls, StreamSectionShowsTheLensModes) {
  const DeviceCapabilities caps = phone();
  const CameraLensInfo* active = active_lens(&caps, mirror());
  // 1280x720 only at 240 fps (a high-speed mode) is not offered; 1080p keeps its best rate.
  EXPECT_EQ(resolution_entries(active), (std::vector<ResolutionEntry>{{3840, 2160, 30}, {1920, 1080, 60}}));
  // Without a lens there are no profiles to read, so a fixed list keeps the menu usable.
  EXPECT_EQ(resolution_entries(nullptr),
            (std::vector<ResolutionEntry>{{1920, 1080, 30}, {1280, 720, 60}, {640, 480, 30}}));
  EXPECT_EQ(resolution_entry_text({1920, 1080, 60}), "1920 × 1080  (HW max 60 fps)");
  EXPECT_EQ(resolution_closed_text(mirror()), "1920 × 1080 @ 30");

  // Both 1920x1080 profiles fit the current size, and the faster one counts.
  EXPECT_EQ(max_fps_for_current_size(active, mirror()), 60u);
  ActiveCameraState unlisted = mirror();
  // 800x1080 is in no profile, so the limit can't come from the size and falls back to the 240 fps
  // entry.
  unlisted.width = 800;
  EXPECT_EQ(max_fps_for_current_size(active, unlisted), 240u) << "no profile of this size: the fastest of all";
  EXPECT_EQ(max_fps_for_current_size(nullptr, mirror()), 30u);

  // With a lens the warning compares against the limit for the current size, and only a higher
  // rate warns: 120 is above 60, while 60 itself is fine. Without capabilities there is no such
  // limit, and the fixed border lies between 59 and 60.
  ActiveCameraState fast = mirror();
  fast.fps = 120;
  EXPECT_TRUE(fps_warning(true, active, fast));
  fast.fps = 60;
  EXPECT_FALSE(fps_warning(true, active, fast));
  EXPECT_TRUE(fps_warning(false, nullptr, fast)) << "without capabilities 60 and more warns";
  fast.fps = 59;
  EXPECT_FALSE(fps_warning(false, nullptr, fast));

  // The digits are grouped in threes from the right, so a second separator appears from a million
  // on and none below a thousand.
  EXPECT_EQ(kbps_text(12345), "12,345 kbps");
  EXPECT_EQ(kbps_text(1234567), "1,234,567 kbps");
  EXPECT_EQ(kbps_text(250), "250 kbps");
  EXPECT_EQ(zoom_text(mirror()), "1.0x");
}

// Covers how a state is shown when it lies outside the slider range, and which ranges apply when
// no lens is known. The slider only displays the nearest allowed value; the state itself is not
// changed by this.
TEST(CameraControls, SlidersShowTheMirrorInsideTheLensRanges) {
  const DeviceCapabilities caps = phone();
  const ActiveCameraState m = mirror();
  const CameraLensInfo* active = active_lens(&caps, m);
  const ManualExposureSliders exposure = manual_exposure_sliders(active, m);
  EXPECT_EQ(exposure.iso, 3200) << "ISO 6400 on a 100..3200 lens";
  // The text and the slider position have different limits. 200 ms is still shown truthfully as
  // 1/5 s, while the position stops at the slider's end of 100000 microseconds.
  EXPECT_EQ(exposure.shutter_text, "1/5s");
  EXPECT_EQ(exposure.shutter_us, 100000) << "inside the slider's own range";
  ActiveCameraState long_exposure = m;
  long_exposure.manual_exposure_ns = 5'000'000'000;
  EXPECT_EQ(manual_exposure_sliders(active, long_exposure).shutter_text, "1/4s") << "shown up to 250 ms";
  // An exposure of 0 has no reciprocal to show, so the lower limit of 1/8000 s, which is 125
  // microseconds, applies first.
  long_exposure.manual_exposure_ns = 0;
  EXPECT_EQ(manual_exposure_sliders(active, long_exposure).shutter_text, "1/8000s");
  EXPECT_EQ(manual_exposure_sliders(nullptr, m).iso, 6400) << "50..6400 without a lens";

  EXPECT_TRUE(focus_slider(&caps.cameras[2], m).fixed_focus);
  EXPECT_FALSE(focus_slider(active, m).fixed_focus);
  EXPECT_EQ(focus_slider(active, m).value, 2.5f);
  // Without a lens the closest focus distance is unknown, and the scale ends at 10 diopters
  // instead of the lens's 8.
  EXPECT_EQ(focus_slider(nullptr, m).scale.high(), 10);

  EXPECT_EQ(torch_strength_slider(active, m).value, 1) << "strength 0 shows 1";
  EXPECT_EQ(torch_strength_slider(nullptr, m).maximum, 5u);
  EXPECT_EQ(kelvin_slider_value(m), 5000);
  // The slider starts at 250 kbps, so a state without a bitrate rests at that end.
  EXPECT_EQ(bitrate_slider_value(with(m, [](ActiveCameraState& s) { s.bitrate_kbps = 0; })), 250);
}

// The shutter shown clamped (200 ms on a 100 ms slider) must not send by
// itself; a frame in which nobody moved either slider sends nothing.
TEST(CameraControls, UntouchedExposureSlidersSendNothing) {
  const DeviceCapabilities caps = phone();
  // The values cover an unset exposure, one below the shortest shown shutter time, one inside the
  // range, and two beyond the slider's end.
  for (const std::uint64_t exposure_ns : {0ull, 50'000ull, 8'000'000ull, 200'000'000ull, 5'000'000'000ull}) {
    ActiveCameraState state = mirror();
    state.manual_exposure_ns = exposure_ns;
    // These displayed values are the baseline for detecting movement. Comparing with the raw state
    // instead would see 200 ms against 100 ms and send a command nobody asked for.
    const ManualExposureSliders shown = manual_exposure_sliders(active_lens(&caps, state), state);
    EXPECT_FALSE(manual_exposure_change(shown, shown.iso, shown.shutter_us)) << exposure_ns;
    EXPECT_FALSE(manual_exposure_change(shown, shown.iso + 0.00005f, shown.shutter_us)) << "below the threshold";
  }
}

// Ranges as a faulty phone may report them: nothing built from them carries
// a NaN or leaves the range, and nothing crashes.
TEST(CameraControls, UnusualLensRangesGiveSafeCommands) {
  // Each change breaks one aspect of an otherwise ordinary lens, so a failure points to a single
  // cause.
  struct LensCase {
    const char* what;
    void (*change)(CameraLensInfo&);
  };
  const LensCase lenses[] = {
      {"zero ISO minimum", [](CameraLensInfo& l) { l.iso_min = 0; }},
      {"zero ISO range", [](CameraLensInfo& l) { l.iso_min = l.iso_max = 0; }},
      {"one-point ISO range", [](CameraLensInfo& l) { l.iso_min = l.iso_max = 400; }},
      {"reversed ISO range", [](CameraLensInfo& l) { std::swap(l.iso_min, l.iso_max); }},
      {"reversed EV range", [](CameraLensInfo& l) { std::swap(l.ev_min, l.ev_max); }},
      {"one-point EV range", [](CameraLensInfo& l) { l.ev_min = l.ev_max = 0; }},
      {"negative focus distance", [](CameraLensInfo& l) { l.min_focus_distance_diopters = -3; }},
      {"just above fixed focus", [](CameraLensInfo& l) { l.min_focus_distance_diopters = 0.011f; }},
      {"no torch levels", [](CameraLensInfo& l) { l.max_torch_strength = 0; }},
  };
  // Slider input that is not a number, infinite or far outside the ranges, mixed with ordinary
  // values that must keep working on the same broken lenses.
  const float inputs[] = {kNaN, kInf, -kInf, -1e30f, 0, 0.5f, 1, 1e30f};
  for (const LensCase& lens_case : lenses) {
    // Built anew for each case, so that changes do not add up.
    CameraLensInfo l = lens("0", std::nullopt);
    lens_case.change(l);
    const ActiveCameraState m = mirror();
    const ManualExposureSliders exposure = manual_exposure_sliders(&l, m);
    const EvSlider ev = ev_slider(&l, m);
    const FocusSlider focus = focus_slider(&l, m);
    const TorchStrengthSlider torch = torch_strength_slider(&l, m);
    // The values at rest have to be finite before any input arrives, since they are drawn as they
    // are.
    for (const float value : {exposure.iso, exposure.shutter_us, ev.value, focus.value, torch.value}) {
      EXPECT_TRUE(std::isfinite(value)) << lens_case.what;
    }
    EXPECT_LE(exposure.iso_scale.low(), exposure.iso_scale.high()) << lens_case.what;
    for (const float input : inputs) {
      // An input equal to the value shown gives no exposure change, and a default command then
      // fills the slot. The last entry puts a raw value of the ISO scale into a focus command,
      // because that command carries a fractional number that is not rounded away.
      const std::vector<CameraCommand> commands = {
          manual_exposure_change(exposure, input, exposure.shutter_us).value_or(SetManualExposure{}),
          ev_command(ev, input),
          focus_command(focus, input),
          torch_strength_command(torch, input),
          bitrate_command(input),
          kelvin_command(input),
          SetManualFocus{exposure.iso_scale.value_at(input)},
      };
      for (const CameraCommand& command : commands) {
        const std::string text = json(command);
        // The word null in the text is taken as the mark of a number that JSON cannot express.
        // None of these commands has a field that is null by design, unlike the physical id when
        // switching cameras.
        EXPECT_EQ(text.find("null"), std::string::npos) << lens_case.what << " input " << input << ": " << text;
      }
      const float focus_sent = focus_command(focus, input).diopters;
      EXPECT_GE(focus_sent, 0) << lens_case.what;
      // For the lens reporting -3 the upper limit becomes 0, so together with the line before only
      // exactly 0 passes.
      EXPECT_LE(focus_sent, std::max(l.min_focus_distance_diopters, 0.0f)) << lens_case.what;
    }
  }
  ActiveCameraState no_zoom = mirror();
  // Both results are one step of 0.5 away from 1, so a zoom ratio that is not a number counts as
  // 1.
  no_zoom.zoom_ratio = kNaN;
  EXPECT_EQ(json(zoom_in_command(no_zoom)), R"({"cmd":"set_zoom","ratio":1.5})");
  EXPECT_EQ(json(zoom_out_command(no_zoom)), R"({"cmd":"set_zoom","ratio":0.5})");
}

// The slider's top position must give exactly 2.5, the largest value the cell keeps; otherwise the
// end of the slider would be cut off. Input outside the range is limited to its ends, and NaN
// becomes 0.
TEST(CameraControls, GainSliderCoversWhatTheGainCellAccepts) {
  EXPECT_EQ(gain_scale().low(), 0);
  EXPECT_EQ(gain_scale().high(), 2.5f);
  EXPECT_EQ(gain_cell_value(gain_scale().value_at(1)), 2.5f);
  EXPECT_EQ(gain_cell_value(2.2f), 2.2f);
  EXPECT_EQ(gain_cell_value(3), 2.5f);
  EXPECT_EQ(gain_cell_value(-1), 0);
  EXPECT_EQ(gain_cell_value(kNaN), 0);
}

}  // namespace
}  // namespace quillonex::desktop::view
