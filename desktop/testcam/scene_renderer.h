// SceneRenderer: the test camera's picture. An animated 960 x 540 scene that
// continues the window's idle picture (dark background, two glowing light
// bands) with two rolling meshes of glowing points and 54 drifting motes, and
// makes the camera settings visible: lens look, zoom, brightness, white
// balance, shake without stabilization, manual focus blur, the tap-to-focus
// ripple and bit-rate pixelation. It also keeps the clocks of the intro and
// of the closing fade, at whose end the picture is exactly the idle picture.
//
// Time is injected: render() takes the current monotonic instant, and the
// clocks advance only when a picture is rendered (by the time since the last
// one, limited to 0.05 s, so a pause never makes the animation jump).
//
// Owned by the test camera task and used on its thread only; the float image
// and curve buffers are allocated once, each picture allocates its result.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "protocol/capabilities.h"

namespace quillonex::desktop {

namespace scene {
struct FrameValues;  // scene_frame.h
class Painter;       // scene_painter.h
}

inline constexpr std::uint32_t kSceneWidth = 960;
inline constexpr std::uint32_t kSceneHeight = 540;

// ---- what the camera settings do to the picture (pure) ----------------------

// Exposure (auto: EV compensation; manual: ISO and exposure time) plus torch.
float scene_brightness(const ActiveCameraState& camera);

struct ColourGains {
  float red = 1, green = 1, blue = 1;
};
ColourGains white_balance_gains(const ActiveCameraState& camera);

// The lens's look: band and mesh gains, the virtual camera's tilt (radians)
// and its focal scale.
struct LensLook {
  float gain_a = 1.04f, gain_b = 1.04f, tilt = 0.245f, focal_scale = 610.0f;
};
LensLook lens_look(const std::optional<std::string>& physical_id);

// Block size of the bit-rate pixelation; 1 means none.
std::uint32_t pixelation_block(std::uint32_t bitrate_kbps);
// Radius of the manual focus blur in pixels; 0 means sharp.
std::uint32_t focus_blur_radius(const ActiveCameraState& camera);

// p^2 (3 - 2p), for p already in 0..1.
inline float smoothstep(float p) { return p * p * (3.0f - 2.0f * p); }

// The window's idle picture: RGBA 960 x 540, alpha 255.
ByteVector idle_picture();

// ---- the renderer -------------------------------------------------------------

class SceneRenderer {
 public:
  using Clock = std::chrono::steady_clock;

  SceneRenderer();
  ~SceneRenderer();
  SceneRenderer(SceneRenderer&&) noexcept;
  SceneRenderer& operator=(SceneRenderer&&) noexcept;

  // Advances the clocks to `now` and draws the picture for `camera`:
  // RGBA 960 x 540, rows top to bottom, alpha 255.
  ByteVector render(const ActiveCameraState& camera, Clock::time_point now);

  // Advances the clocks to `now` without drawing: lets a closing fade run
  // its course while nobody looks at the picture.
  void advance(Clock::time_point now) { (void)advance_clocks(now); }

  // The closing fade: meshes fade out within 1.05 s, motion rests over 1.4 s.
  void begin_closing_fade();
  // Back to the intro, continuing from the present level.
  void resume();
  // A ripple from (x, y), each 0..1 of the picture, for 3.6 s of animation time.
  void start_focus_pulse(float x, float y);

  bool stopping() const { return stopping_; }
  float fade_time() const { return fade_time_; }
  float level() const { return level_; }
  float animation_time() const { return animation_time_; }

 private:
  struct MeshPoint {
    float x = 0, y = 0;
    float red = 0, green = 0, blue = 0;
    float intensity = 0, size = 0;
    bool visible = false;
  };
  float advance_clocks(Clock::time_point now);  // returns settle
  // The strokes of the meshes and the motes, for the painter.
  void add_meshes(const scene::FrameValues& frame);
  void add_motes(const scene::FrameValues& frame);

  // Clocks.
  float animation_time_ = 0;  // T
  float intro_time_ = 0;      // u
  float level_ = 0;
  bool stopping_ = false;
  float fade_time_ = 0;       // s
  float level_at_fade_start_ = 0;
  std::optional<Clock::time_point> last_render_;
  // Focus pulse.
  bool pulse_active_ = false;
  float pulse_x_ = 0, pulse_y_ = 0, pulse_start_ = 0;
  // Buffers, allocated once: the painter's bands and strokes, the two curves.
  std::unique_ptr<scene::Painter> painter_;
  std::vector<float> curve1_, curve2_;
  std::vector<float> idle_curve1_, idle_curve2_;  // the idle picture's, for the fade
  std::vector<MeshPoint> first_mesh_, second_mesh_;
};

}  // namespace quillonex::desktop
