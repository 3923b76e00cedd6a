// SceneRenderer: clocks and the order of the passes; the passes themselves
// are in scene_passes.cpp, scene_meshes.cpp and scene_strokes.cpp, painted
// band by band by scene_painter.cpp.
#include "desktop/testcam/scene_renderer.h"

#include <algorithm>
#include <cmath>

#include "desktop/testcam/scene_frame.h"
#include "desktop/testcam/scene_painter.h"
#include "desktop/testcam/scene_passes.h"

namespace quillonex::desktop {
namespace {

float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

}  // namespace

// Uses its own painter with no strokes added, so only the background and light bands appear.
ByteVector idle_picture() {
  std::vector<float> curve1(kSceneWidth), curve2(kSceneWidth);
  scene::compute_curves(0.0f, curve1, curve2);
  scene::Painter painter;
  return painter.paint(curve1, curve2, 1.04f, 1.04f, 1.0f, ColourGains{});
}

SceneRenderer::SceneRenderer()
    : painter_(std::make_unique<scene::Painter>()),
      curve1_(kSceneWidth),
      curve2_(kSceneWidth),
      idle_curve1_(kSceneWidth),
      idle_curve2_(kSceneWidth) {
  scene::compute_curves(0.0f, idle_curve1_, idle_curve2_);
}

// Defaulted here, where scene::Painter is a complete type, as std::unique_ptr needs in order to
// delete it.
SceneRenderer::~SceneRenderer() = default;
SceneRenderer::SceneRenderer(SceneRenderer&&) noexcept = default;
SceneRenderer& SceneRenderer::operator=(SceneRenderer&&) noexcept = default;

void SceneRenderer::begin_closing_fade() {
  stopping_ = true;
  fade_time_ = 0;
  // The fade scales down from this level, so closing in the middle of the intro causes no jump in
  // brightness.
  level_at_fade_start_ = level_;
}

void SceneRenderer::resume() {
  stopping_ = false;
  // Inverts the linear ramp in advance_clocks() but not the smoothstep around it; level 0.5 gives
  // an intro time of 0.925.
  intro_time_ = clamp01(level_) * 1.65f + 0.1f;
}

void SceneRenderer::start_focus_pulse(float x, float y) {
  pulse_active_ = true;
  // std::clamp passes NaN through, so NaN is replaced by the centre first.
  pulse_x_ = std::isnan(x) ? 0.5f : clamp01(x);
  pulse_y_ = std::isnan(y) ? 0.5f : clamp01(y);
  pulse_start_ = animation_time_;
}

// Returns how far the picture has settled into the idle one: 0 while running, 1 from 1.4 s into
// the fade. The first call advances by 0; later steps are held to 2..50 ms, so a long pause
// between pictures does not make the animation leap.
float SceneRenderer::advance_clocks(Clock::time_point now) {
  float dt = 0;
  if (last_render_) {
    dt = std::clamp(std::chrono::duration<float>(now - *last_render_).count(), 0.002f, 0.05f);
  }
  last_render_ = now;
  if (stopping_) {
    fade_time_ += dt;
    const float settle = smoothstep(clamp01(fade_time_ / 1.4f));
    animation_time_ += dt * (1.0f - settle) * (1.0f - settle);
    // Reaches 0 after 1.05 s, so meshes and motes are gone before the curves finish settling.
    level_ = std::pow(1.0f - clamp01(fade_time_ / 1.05f), 1.8f) * level_at_fade_start_;
    return settle;
  }
  intro_time_ += dt;
  animation_time_ += dt * smoothstep(clamp01(intro_time_ / 1.45f));
  level_ = smoothstep(clamp01((intro_time_ - 0.1f) / 1.65f));
  return 0.0f;
}

ByteVector SceneRenderer::render(const ActiveCameraState& camera, Clock::time_point now) {
  const float brightness = scene_brightness(camera);
  const ColourGains gains = white_balance_gains(camera);
  const LensLook look = lens_look(camera.physical_id);
  // Has to run before animation_time_ and level_ are read below.
  const float settle = advance_clocks(now);

  scene::FrameValues frame;
  frame.time = animation_time_;
  frame.level = level_;
  frame.look = look;
  if (camera.stabilization == StabilizationMode::Off) {
    // Scaled by settle so that the shake has died out when the idle curves are reached.
    frame.shake_x = 7.0f * std::sin(3.8f * animation_time_) * (1.0f - settle);
    frame.shake_y = 5.0f * std::cos(3.1f * animation_time_) * (1.0f - settle);
  }
  const float zoom = std::isnan(camera.zoom_ratio) ? 1.0f : std::clamp(camera.zoom_ratio, 0.5f, 10.0f);
  // The power softens the zoom: a ratio of 2 enlarges the meshes about 1.54 times.
  frame.projection_scale = std::pow(zoom, 0.62f) * look.focal_scale;

  scene::compute_curves(animation_time_, curve1_, curve2_);
  if (settle > 0) {
    // Mixed so that a finished fade (settle 1) gives the idle curves exactly.
    for (std::size_t x = 0; x < kSceneWidth; ++x) {
      curve1_[x] = curve1_[x] * (1.0f - settle) + idle_curve1_[x] * settle;
      curve2_[x] = curve2_[x] * (1.0f - settle) + idle_curve2_[x] * settle;
    }
  }
  if (frame.shake_y != 0) {
    for (std::size_t x = 0; x < kSceneWidth; ++x) {
      // The curves move by only part of the shake, so they seem farther away than the meshes: 5
      // pixels shift them by 1.75 and 2.25.
      curve1_[x] += 0.35f * frame.shake_y;
      curve2_[x] += 0.45f * frame.shake_y;
    }
  }
  if (level_ > 0.001f) {
    add_meshes(frame);
    add_motes(frame);
  }
  ByteVector picture = painter_->paint(curve1_, curve2_, look.gain_a, look.gain_b, brightness, gains);
  // Pixelation goes first, so that the blur also softens the block edges.
  scene::pixelate(picture, pixelation_block(camera.bitrate_kbps));
  scene::box_blur(picture, focus_blur_radius(camera));
  return picture;
}

}  // namespace quillonex::desktop
