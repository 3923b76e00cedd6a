// The test camera picture: the idle picture at the start and after the
// closing fade, the settings' effects, and pictures held against a
// straightforward form of the formulas (reference_scene.h).
#include "desktop/testcam/scene_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "desktop/testcam/test_camera_device.h"
#include "reference_scene.h"

namespace quillonex::desktop {
namespace {

using Clock = SceneRenderer::Clock;
constexpr auto kFrame = std::chrono::microseconds(33'333);
// Tests count time from this fixed point and read no real clock, so a renderer sees the same times
// on each run.
const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);

ActiveCameraState default_camera() { return test_camera_initial_state(30, true); }

// Renders `count` pictures at 30 fps from `kStart + first * kFrame`; the last one.
ByteVector render_frames(SceneRenderer& renderer, const ActiveCameraState& camera, int first, int count) {
  ByteVector picture;
  // Every picture in between is rendered, because the renderer's clocks move with the pictures it
  // draws. A further call on the same renderer should go on from the next index; a count of 0
  // returns an empty picture.
  for (int k = first; k < first + count; ++k) picture = renderer.render(camera, kStart + k * kFrame);
  return picture;
}

// Call this after the render to be compared, since it reads the clocks as that picture left them.
// It cannot know about a tap, so tests with a ripple set the pulse themselves.
reference::Moment moment_of(const SceneRenderer& renderer) {
  reference::Moment moment;
  moment.time = renderer.animation_time();
  moment.level = renderer.level();
  // The clamp holds settle at its end value once the fade has run past 1.4 s. While not stopping,
  // settle stays 0 and the bands move freely.
  if (renderer.stopping()) moment.settle = smoothstep(std::clamp(renderer.fade_time() / 1.4f, 0.0f, 1.0f));
  return moment;
}

// The largest difference of any red, green or blue value; alpha must be 255.
int largest_difference(const ByteVector& a, const ByteVector& b) {
  // A size mismatch is reported but does not stop the test, so the loop runs only over the shorter
  // picture. Alpha is checked in the first argument, which is where the renderer's picture
  // belongs.
  EXPECT_EQ(a.size(), b.size());
  int largest = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (i % 4 == 3) {
      EXPECT_EQ(a[i], 255);
      continue;
    }
    // Widening to int first keeps the sign: 3 and 5 differ by 2, not by a wrapped value.
    largest = std::max(largest, std::abs(int{a[i]} - int{b[i]}));
  }
  return largest;
}

TEST(SceneRenderer, StartsAndEndsOnTheIdlePicture) {
  const ByteVector idle = idle_picture();
  ASSERT_EQ(idle.size(), std::size_t{960} * 540 * 4);
  reference::Scene<double> straightforward;
  // The empty Moment stands for time 0 and level 0. One level is allowed because both sides
  // truncate to bytes: 99.9999 and 100.0001 are nearly equal but become 99 and 100.
  EXPECT_LE(largest_difference(idle, straightforward.draw(default_camera(), {})), 1);

  SceneRenderer renderer;
  // The first picture: T = 0 and level 0, so exactly the idle picture.
  EXPECT_EQ(renderer.render(default_camera(), kStart), idle);
  EXPECT_EQ(renderer.animation_time(), 0.0f);
  EXPECT_EQ(renderer.level(), 0.0f);

  // Some seconds of meshes, then the closing fade until the task would end it.
  EXPECT_NE(render_frames(renderer, default_camera(), 1, 120), idle);
  EXPECT_GT(renderer.level(), 0.99f);
  renderer.begin_closing_fade();
  // Pictures 0 to 120 are already drawn, so the fade goes on at 121 without a gap in time.
  int frame = 121;
  ByteVector last;
  while (renderer.fade_time() < 1.52f) last = render_frames(renderer, default_camera(), frame++, 1);
  // Unlike the comparison with the reference, this one is exact: the last faded picture must equal
  // the idle one in every byte, or a viewer could see a jump when they are exchanged.
  EXPECT_EQ(last, idle);
  EXPECT_EQ(renderer.level(), 0.0f);
}

TEST(SceneRenderer, MatchesTheStraightforwardFormulas) {
  struct Case {
    const char* what;
    // The cases use lambdas without captures, which convert to this plain function pointer. Each
    // changes only what differs from the default camera.
    void (*change)(ActiveCameraState&);
    int frames;  // rendered at 30 fps before the compared one
  };
  // The moments are chosen where no mesh line lies within float precision of
  // the 240-pixel limit and no node on the edge of visibility: there one
  // side may draw a line the other leaves out (at frame 75 of the zoomed
  // telephoto case one such flip differs by 11).
  const Case cases[] = {
      {"default camera in the intro", [](ActiveCameraState&) {}, 20},
      {"default camera running", [](ActiveCameraState&) {}, 90},
      {"telephoto zoomed beyond 10, shaking",
       [](ActiveCameraState& c) {
         c.physical_id = "4";
         // Both sides must limit this to 10. With stabilization off, the same case also covers the
         // shake on the longest focal value.
         c.zoom_ratio = 30;
         c.stabilization = StabilizationMode::Off;
       },
       76},
      {"front lens, manual exposure and kelvin, torch",
       [](ActiveCameraState& c) {
         c.camera_id = "1";
         // The reference picks the front lens by the missing physical id and never looks at
         // camera_id, so this reset is what selects the look.
         c.physical_id.reset();
         c.exposure_mode = ExposureMode::Manual;
         c.manual_iso = 800;
         c.manual_exposure_ns = 20'000'000;
         c.white_balance_mode = WhiteBalanceMode::ManualKelvin;
         c.manual_kelvin = 3100;
         c.torch_enabled = true;
         // Strength 0 must count as 1. By the reference the brightness here is 1.549 from ISO and
         // exposure plus 0.14 for the torch, about 1.69.
         c.torch_strength = 0;
       },
       60},
      {"ultra-wide, cloudy, EV -5, low bit rate", [](ActiveCameraState& c) {
         c.physical_id = "3";
         c.zoom_ratio = 0.5f;
         c.white_balance_mode = WhiteBalanceMode::Cloudy;
         c.ev_compensation = -5;
         // 900 falls in the range for blocks of 6, so this case also checks that pixelation
         // follows the tone mapping. EV -5 gives a brightness of 0.7.
         c.bitrate_kbps = 900;
       }, 50},
      {"manual focus at 7 diopters", [](ActiveCameraState& c) {
         c.focus_mode = FocusMode::Manual;
         // Five diopters from the sharp point give 5 * 1.2 = 6, the widest blur, where a
         // difference in edge handling or truncation has most room to show.
         c.manual_focus_diopters = 7;
       }, 45},
      {"first picture without stabilization (the curves shaken down)",
       [](ActiveCameraState& c) { c.stabilization = StabilizationMode::Off; }, 0},
  };
  for (const Case& test : cases) {
    ActiveCameraState camera = default_camera();
    test.change(camera);
    SceneRenderer renderer;
    // The count is one more than the index: 90 renders pictures 0 to 90 and compares the one at 3
    // s. A fresh renderer per case keeps clocks from carrying over.
    const ByteVector picture = render_frames(renderer, camera, 0, test.frames + 1);
    reference::Scene<double> straightforward;
    EXPECT_LE(largest_difference(picture, straightforward.draw(camera, moment_of(renderer))), 1) << test.what;
  }
}

TEST(SceneRenderer, TapToFocusRipplesAndTheFadeSettlesAsTheFormulasSay) {
  const ActiveCameraState camera = default_camera();
  SceneRenderer renderer;
  render_frames(renderer, camera, 0, 60);
  // Read before any further picture, as the ripple's age counts from the clock at the tap. Taken
  // later, the reference ring would be too small.
  const float tapped_at = renderer.animation_time();
  renderer.start_focus_pulse(0.3f, 0.7f);
  const ByteVector rippled = render_frames(renderer, camera, 60, 20);
  reference::Moment moment = moment_of(renderer);
  moment.pulse = reference::Pulse{0.3, 0.7, tapped_at};
  reference::Scene<double> straightforward;
  EXPECT_LE(largest_difference(rippled, straightforward.draw(camera, moment)), 1);
  moment.pulse.reset();
  // Without the pulse the reference must differ clearly. If the ripple were too faint to matter,
  // the match above would say nothing about it.
  EXPECT_GT(largest_difference(rippled, straightforward.draw(camera, moment)), 8) << "the ripple shows";

  renderer.begin_closing_fade();
  // Twenty pictures are about 0.67 s, near the middle of the 1.4 s fade, so settling bands and a
  // ripple still inside its 3.6 s life are checked in one picture.
  const ByteVector fading = render_frames(renderer, camera, 80, 20);
  EXPECT_TRUE(renderer.stopping());
  moment = moment_of(renderer);
  // moment_of() built a new Moment without a pulse, so the same tap has to be put back.
  moment.pulse = reference::Pulse{0.3, 0.7, tapped_at};
  EXPECT_LE(largest_difference(fading, straightforward.draw(camera, moment)), 1);
}

TEST(SceneRenderer, BitRatePixelatesInBlocksOfTheTopLeftPixel) {
  struct Case {
    std::uint32_t kbps;
    std::uint32_t block;
  };
  // The pairs sit on both sides of each limit, so a comparison off by one fails.
  for (const Case test : {Case{650, 10}, Case{651, 6}, Case{1200, 6}, Case{1201, 3}, Case{1999, 3}, Case{2000, 1}}) {
    EXPECT_EQ(pixelation_block(test.kbps), test.block) << test.kbps;
    ActiveCameraState camera = default_camera();
    camera.bitrate_kbps = test.kbps;
    SceneRenderer renderer;
    const ByteVector picture = render_frames(renderer, camera, 0, 10);
    SceneRenderer sharp_renderer;
    // Both renderers draw the same ten moments and differ only in bit rate. The default camera
    // therefore has to be one that is not pixelated.
    const ByteVector sharp = render_frames(sharp_renderer, default_camera(), 0, 10);
    for (std::size_t y = 0; y < 540; ++y) {
      for (std::size_t x = 0; x < 960; ++x) {
        // With block 6, pixel (17, 23) must equal (12, 18) of the sharp picture. For block 1 the
        // corner is the pixel itself, so the whole picture must be unchanged.
        const std::size_t corner = ((y - y % test.block) * 960 + (x - x % test.block)) * 4;
        const std::size_t here = (y * 960 + x) * 4;
        // Three bytes are compared, leaving out alpha. ASSERT ends the test at the first wrong
        // pixel, where EXPECT could report up to 518,400 of them.
        ASSERT_TRUE(std::equal(&picture[here], &picture[here + 3], &sharp[corner])) << test.kbps << " " << x << "," << y;
      }
    }
  }
}

TEST(SceneRenderer, SettingsTables) {
  struct FocusCase {
    FocusMode mode;
    float diopters;
    std::uint32_t radius;
  };
  // 0 diopters gives 2.4, rounded to 2, and 10 gives 9.6, limited to 6. The last three rows show
  // that a diopter value left over from manual focus has no effect in other modes.
  for (const FocusCase test : {FocusCase{FocusMode::Manual, 2.0f, 0}, FocusCase{FocusMode::Manual, 0.0f, 2},
                               FocusCase{FocusMode::Manual, 10.0f, 6}, FocusCase{FocusMode::Manual, 2.5f, 1},
                               FocusCase{FocusMode::ContinuousVideo, 10.0f, 0}, FocusCase{FocusMode::Auto, 0.0f, 0},
                               FocusCase{FocusMode::Infinity, 7.0f, 0}}) {
    ActiveCameraState camera = default_camera();
    camera.focus_mode = test.mode;
    camera.manual_focus_diopters = test.diopters;
    EXPECT_EQ(focus_blur_radius(camera), test.radius) << test.diopters;
  }

  struct ExposureCase {
    ExposureMode mode;
    std::int32_t ev;
    std::uint32_t iso;
    std::uint64_t exposure_ns;
    bool torch;
    float brightness;
  };
  // The second and third rows hit the limits: the formula gives about 0.03 and 21.9, which become
  // 0.25 and 2.5. The automatic rows carry an exposure of 0, which must not matter there.
  for (const ExposureCase test : {ExposureCase{ExposureMode::Manual, 0, 400, 16'666'666, false, 1.0f},
                                  ExposureCase{ExposureMode::Manual, 0, 50, 125'000, false, 0.25f},
                                  ExposureCase{ExposureMode::Manual, 0, 6400, 500'000'000, false, 2.5f},
                                  ExposureCase{ExposureMode::Auto, 12, 400, 0, false, 1.72f},
                                  ExposureCase{ExposureMode::Auto, -12, 400, 0, false, 0.28f},
                                  ExposureCase{ExposureMode::Auto, 0, 400, 0, true, 1.14f}}) {
    ActiveCameraState camera = default_camera();
    camera.exposure_mode = test.mode;
    camera.ev_compensation = test.ev;
    camera.manual_iso = test.iso;
    camera.manual_exposure_ns = test.exposure_ns;
    camera.torch_enabled = test.torch;
    camera.torch_strength = 0;  // counts as 1
    EXPECT_NEAR(scene_brightness(camera), test.brightness, 1e-5f) << test.iso << " " << test.ev;
  }

  struct KelvinCase {
    std::uint32_t kelvin;
    float red, blue;
  };
  // 1000 and 20000 repeat the results for 2500 and 9000, since kelvin is limited before the gains
  // are worked out.
  for (const KelvinCase test : {KelvinCase{2500, 0.8114f, 1.1886f}, KelvinCase{9000, 1.22f, 0.78f},
                                KelvinCase{1000, 0.8114f, 1.1886f}, KelvinCase{20000, 1.22f, 0.78f},
                                KelvinCase{5500, 1.0f, 1.0f}}) {
    ActiveCameraState camera = default_camera();
    camera.white_balance_mode = WhiteBalanceMode::ManualKelvin;
    camera.manual_kelvin = test.kelvin;
    const ColourGains gains = white_balance_gains(camera);
    EXPECT_NEAR(gains.red, test.red, 1e-4f) << test.kelvin;
    EXPECT_EQ(gains.green, 1.0f);
    EXPECT_NEAR(gains.blue, test.blue, 1e-4f) << test.kelvin;
  }

  // Exact comparison works here because the look is a table of constants with no arithmetic on
  // them.
  const LensLook tele = lens_look(std::string("4"));
  EXPECT_EQ(tele.gain_a, 1.12f);
  EXPECT_EQ(tele.gain_b, 1.04f);
  EXPECT_EQ(tele.focal_scale, 841.8f);
  EXPECT_EQ(tele.tilt, 0.215f);
  const LensLook front = lens_look(std::nullopt);
  EXPECT_EQ(front.gain_a, 0.95f);
  EXPECT_EQ(front.gain_b, 1.16f);
  EXPECT_EQ(front.focal_scale, 646.6f);
  EXPECT_EQ(front.tilt, 0.285f);
}

TEST(SceneRenderer, ClocksAdvanceOnlyWithRenderedTimeAndNeverJump) {
  SceneRenderer renderer;
  const ActiveCameraState camera = default_camera();
  render_frames(renderer, camera, 0, 90);  // past the 1.45 s ease-in
  const float before = renderer.animation_time();
  // Ten seconds without a picture count as 0.05 s.
  renderer.render(camera, kStart + 89 * kFrame + std::chrono::seconds(10));
  EXPECT_NEAR(renderer.animation_time() - before, 0.05f, 1e-5f);

  // A zoom beyond 10 draws as 10.
  ActiveCameraState at_thirty = camera, at_ten = camera;
  at_thirty.zoom_ratio = 30;
  at_ten.zoom_ratio = 10;
  SceneRenderer first, second;
  // Equality is exact, as both settings must reach the same value before any drawing starts.
  // Separate renderers with equal histories leave zoom as the only difference.
  EXPECT_EQ(render_frames(first, at_thirty, 0, 40), render_frames(second, at_ten, 0, 40));

  // Resume after part of the fade continues the intro from the present level.
  renderer.begin_closing_fade();
  // Index 400 is about 13.3 s after the start, just later than the picture above at nearly 13 s,
  // so time still runs forward. The first step is again longer than 0.05 s.
  render_frames(renderer, camera, 400, 10);
  const float level = renderer.level();
  renderer.resume();
  EXPECT_FALSE(renderer.stopping());
  render_frames(renderer, camera, 410, 1);
  // One picture after resuming, the level may have moved only slightly. An intro begun again from
  // 0 would fall outside this range.
  EXPECT_NEAR(renderer.level(), level, 0.05f);
}

}  // namespace
}  // namespace quillonex::desktop
