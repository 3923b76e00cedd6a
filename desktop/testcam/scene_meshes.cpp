// The two rolling meshes and the drifting motes of the test camera picture,
// added onto the float planes: nodes projected through a tilted virtual
// camera, lines between neighbours splatted bilinearly, soft dots.
#include <algorithm>
#include <cmath>

#include "desktop/testcam/scene_frame.h"
#include "desktop/testcam/scene_renderer.h"

namespace quillonex::desktop {
namespace {

constexpr int kWidth = static_cast<int>(kSceneWidth);
constexpr int kHeight = static_cast<int>(kSceneHeight);

struct Colour {
  float red = 0, green = 0, blue = 0;
};

struct Ripple {
  float speed, width, amplitude, wave;
};

// What differs between the two meshes besides their height and colour formulas.
struct MeshShape {
  int rows, columns;
  float depth_start, depth_span;
  float half_width_slope, half_width_base;
  float row_falloff, row_power;
  Ripple ripple;
  float size_k, size_max;
  float line_right, line_down, dot_weight;
};

constexpr MeshShape kFirstMesh{24, 68, 1.1f, 7.4f, 0.74f, 4.2f, 0.72f, 0.7f, {2.4f, 1.4f, 0.42f, 4.2f},
                               5.4f, 2.75f, 0.28f, 0.11f, 1.18f};
constexpr MeshShape kSecondMesh{22, 64, 1.2f, 7.1f, 0.72f, 4.1f, 0.68f, 0.68f, {2.2f, 1.3f, 0.36f, 3.8f},
                                5.2f, 2.65f, 0.25f, 0.1f, 1.1f};

void add_pixel(const scene::FrameValues& frame, int x, int y, float red, float green, float blue) {
  const std::size_t index = static_cast<std::size_t>(y) * kSceneWidth + static_cast<std::size_t>(x);
  frame.red[index] += red;
  frame.green[index] += green;
  frame.blue[index] += blue;
}

void draw_line(const scene::FrameValues& frame, float x0, float y0, float x1, float y1, Colour weighted) {
  const float across = x1 - x0;
  const float down = y1 - y0;
  const float longest = std::ceil(std::max(std::fabs(across), std::fabs(down)));
  if (!(longest >= 1.0f) || longest > 240.0f) return;
  const int steps = static_cast<int>(longest);
  const float inverse = 1.0f / longest;
  for (int step = 0; step <= steps; ++step) {
    const float f = static_cast<float>(step) * inverse;
    const float x = x0 + across * f;
    const float y = y0 + down * f;
    // Points whose 2 x 2 block leaves the image are skipped; inside it the
    // coordinates are not negative, so truncation is the floor.
    if (!(x >= 0.0f && y >= 0.0f && x < kWidth - 1 && y < kHeight - 1)) continue;
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const float fx = x - static_cast<float>(ix);
    const float fy = y - static_cast<float>(iy);
    const float top_left = (1 - fx) * (1 - fy), top_right = fx * (1 - fy);
    const float bottom_left = (1 - fx) * fy, bottom_right = fx * fy;
    const std::size_t index = static_cast<std::size_t>(iy) * kSceneWidth + static_cast<std::size_t>(ix);
    const auto splat_into = [&](float* plane, float value) {
      plane[index] += value * top_left;
      plane[index + 1] += value * top_right;
      plane[index + kSceneWidth] += value * bottom_left;
      plane[index + kSceneWidth + 1] += value * bottom_right;
    };
    splat_into(frame.red, weighted.red);
    splat_into(frame.green, weighted.green);
    splat_into(frame.blue, weighted.blue);
  }
}

// A soft dot: a white-hot core inside the squared radius Q and a coloured
// glow out to radius H. Pixel (px, py) has its centre at (px + 0.5, py + 0.5).
void draw_dot(const scene::FrameValues& frame, float x, float y, Colour colour, float size, float weight) {
  const float glow_radius = std::clamp(2.55f * size, 2.2f, 7.5f);
  const float core = std::max(0.72f * size * size, 0.25f);
  const float reach = glow_radius * glow_radius;
  const float inverse_core = 1.0f / core;
  const float inverse_reach = 1.0f / reach;
  const int left = std::max(static_cast<int>(std::floor(x - glow_radius)), 0);
  const int right = std::min(static_cast<int>(std::ceil(x + glow_radius)), kWidth - 1);
  const int top = std::max(static_cast<int>(std::floor(y - glow_radius)), 0);
  const int bottom = std::min(static_cast<int>(std::ceil(y + glow_radius)), kHeight - 1);
  for (int py = top; py <= bottom; ++py) {
    const float dy = static_cast<float>(py) + 0.5f - y;
    for (int px = left; px <= right; ++px) {
      const float dx = static_cast<float>(px) + 0.5f - x;
      const float distance = dx * dx + dy * dy;
      if (distance >= reach) continue;
      const float f = 1.0f - std::min(distance * inverse_core, 1.0f);
      const float hot = f * f * 0.24f * weight;
      const float fall = 1.0f - distance * inverse_reach;
      const float glow = (fall * fall * 0.34f + f * f * 0.92f) * weight;
      add_pixel(frame, px, py, 255.0f * hot + colour.red * glow, 235.0f * hot + colour.green * glow,
                225.0f * hot + colour.blue * glow);
    }
  }
}

float mesh_height(bool first, float x, float depth, float time) {
  if (first) {
    return 0.48f * std::sin(0.7f * x + 0.38f * time + 0.34f * depth) +
           0.28f * std::cos(0.86f * depth - 0.27f * time + 0.21f * x) +
           0.15f * std::sin(0.52f * x - 0.62f * depth + 0.21f * time);
  }
  return 0.04f + 0.44f * std::sin(0.38f * depth + 0.66f * x - 0.31f * time + 1.55f) +
         0.3f * std::cos(0.82f * depth + 0.23f * time - 0.24f * x) +
         0.14f * std::sin(0.48f * depth + 0.58f * x - 0.17f * time);
}

}  // namespace

void SceneRenderer::draw_meshes(const scene::FrameValues& frame) {
  const float cos_tilt = std::cos(frame.look.tilt);
  const float sin_tilt = std::sin(frame.look.tilt);
  const float centre_x = 480.0f + frame.shake_x;
  const float centre_y = 237.6f + frame.shake_y;
  const float pulse_age = frame.time - pulse_start_;
  const bool rippling = pulse_active_ && pulse_age >= 0 && pulse_age < 3.6f;

  for (const bool first : {true, false}) {
    const MeshShape& shape = first ? kFirstMesh : kSecondMesh;
    std::vector<MeshPoint>& points = first ? first_mesh_ : second_mesh_;
    points.resize(static_cast<std::size_t>(shape.rows * shape.columns));
    const float gain = first ? frame.look.gain_a : frame.look.gain_b;

    for (int i = 0; i < shape.rows; ++i) {
      const float h = static_cast<float>(i) / static_cast<float>(shape.rows - 1);
      const float depth = shape.depth_start + shape.depth_span * h;
      const float half_width = shape.half_width_slope * depth + shape.half_width_base;
      const float row_weight =
          std::pow(1.0f - shape.row_falloff * h, shape.row_power) * std::min(6.5f * h + 0.18f, 1.0f);
      for (int j = 0; j < shape.columns; ++j) {
        MeshPoint& point = points[static_cast<std::size_t>(i * shape.columns + j)];
        const float p = static_cast<float>(j) / static_cast<float>(shape.columns - 1) * 2.0f - 1.0f;
        const float x = p * half_width;
        const float edge = std::clamp(1.0f - std::max(std::fabs(p) - 0.84f, 0.0f) / 0.16f, 0.0f, 1.0f);
        float height = mesh_height(first, x, depth, frame.time);
        if (rippling) {
          const float d = std::hypot(x - (pulse_x_ - 0.5f) * 7.0f, depth - (pulse_y_ * 6.2f + 1.4f)) -
                          shape.ripple.speed * pulse_age;
          height += std::exp(-shape.ripple.width * d * d) * std::exp(-0.85f * pulse_age) * shape.ripple.amplitude *
                    std::cos(shape.ripple.wave * d);
        }
        const float lifted = height - 1.92f;
        const float ahead = depth + 2.05f;
        const float z = ahead * cos_tilt - lifted * sin_tilt;
        const float v = lifted * cos_tilt + ahead * sin_tilt;
        point.visible = z > 0.35f;
        if (point.visible) {
          const float s = frame.projection_scale / z;
          point.x = x * s + centre_x;
          point.y = centre_y - v * s;
          point.visible = point.x >= -24.0f && point.x <= 984.0f && point.y >= -24.0f && point.y <= 564.0f;
        }
        const float hf = std::clamp((height + 0.78f) / 1.56f, 0.0f, 1.0f);
        point.size = std::clamp(shape.size_k / z, 1.05f, shape.size_max) * (0.35f * hf + 0.88f);
        if (first) {
          point.red = (172.0f + 118.0f * hf) * gain;
          point.green = (22.0f + 58.0f * hf * hf) * gain;
          point.blue = (24.0f + 48.0f * hf * hf) * gain;
          point.intensity = edge * (0.78f * hf + 0.44f) * row_weight *
                            (0.84f + 0.16f * std::sin(1.7f * x - 1.2f * depth + 0.65f * frame.time)) * frame.level;
        } else {
          point.red = (198.0f + 82.0f * hf) * gain;
          point.green = (138.0f + 86.0f * hf) * gain;
          point.blue = (114.0f + 80.0f * hf) * gain;
          point.intensity = edge * (0.78f * hf + 0.42f) * row_weight *
                            (0.84f + 0.16f * std::cos(1.5f * x + 1.4f * depth - 0.52f * frame.time)) * frame.level;
        }
      }
    }

    const auto at = [&](int i, int j) -> const MeshPoint& {
      return points[static_cast<std::size_t>(i * shape.columns + j)];
    };
    const auto link = [&](const MeshPoint& a, const MeshPoint& b, float line_weight) {
      if (!b.visible || b.intensity <= 0.01f) return;
      const float weight = (a.intensity + b.intensity) * 0.5f * line_weight;
      const Colour colour{(a.red + b.red) * 0.5f * weight, (a.green + b.green) * 0.5f * weight,
                          (a.blue + b.blue) * 0.5f * weight};
      draw_line(frame, a.x, a.y, b.x, b.y, colour);
    };
    for (int i = 0; i < shape.rows; ++i) {
      for (int j = 0; j < shape.columns; ++j) {
        const MeshPoint& point = at(i, j);
        if (!point.visible || point.intensity <= 0.01f) continue;
        if (j + 1 < shape.columns) link(point, at(i, j + 1), shape.line_right);
        if (i + 1 < shape.rows) link(point, at(i + 1, j), shape.line_down);
      }
    }
    for (const MeshPoint& point : points) {
      if (!point.visible || point.intensity <= 0.015f) continue;
      draw_dot(frame, point.x, point.y, {point.red, point.green, point.blue}, point.size,
               point.intensity * shape.dot_weight);
    }
  }
}

void SceneRenderer::draw_motes(const scene::FrameValues& frame) {
  const auto fract = [](double v) { return v - std::trunc(v); };
  const auto wrap = [](float v) { return v - std::floor(v); };
  const float time = frame.time;
  for (int i = 0; i < 54; ++i) {
    // The hash terms in double: in float they would differ between compilers.
    const float r1 = static_cast<float>(std::fabs(fract(std::sin(12.9898 * i) * 43758.547)));
    const float r2 = static_cast<float>(std::fabs(fract(std::sin(78.233 * i) * 29341.174)));
    const bool even = i % 2 == 0;
    float drift = (0.018f * r1 + 0.012f) * time;
    if (!even) drift *= -0.7f;
    const float fi = static_cast<float>(i);
    const float x = wrap(r1 + drift) * 960.0f + 14.0f * std::sin(fi + time * (0.3f * r2 + 0.35f)) +
                    frame.shake_x / 2.0f;
    const float y = wrap(r2 - (0.014f * r2 + 0.008f) * time) * 464.4f + 21.6f + frame.shake_y / 2.0f;
    const Colour colour = even ? Colour{244.0f * frame.look.gain_b, 198.0f * frame.look.gain_b,
                                        174.0f * frame.look.gain_b}
                               : Colour{238.0f * frame.look.gain_a, 52.0f * frame.look.gain_a,
                                        54.0f * frame.look.gain_a};
    const float twinkle = std::sin(time * (0.55f * r1 + 0.45f) + 1.7f * fi);
    const float weight = (0.55f * twinkle * twinkle + 0.45f) * (0.32f * r1 + 0.2f) * frame.level;
    draw_dot(frame, x, y, colour, 2.2f * r2 + 1.2f, weight);
  }
}

}  // namespace quillonex::desktop
