// The two rolling meshes and the drifting motes of the test camera picture:
// nodes projected through a tilted virtual camera, lines between neighbours
// and soft dots, collected as strokes (scene_strokes.h) for the bands.
#include <algorithm>
#include <cmath>

#include "desktop/testcam/scene_frame.h"
#include "desktop/testcam/scene_painter.h"
#include "desktop/testcam/scene_renderer.h"

namespace quillonex::desktop {
namespace {

using scene::Colour;

// The ring a focus pulse sends through a mesh. A larger width makes the ring narrower, because it
// multiplies the squared distance in a falling exponential.
struct Ripple {
  float speed, width, amplitude, wave;
};

// What differs between the two meshes besides their height and colour formulas.
struct MeshShape {
  int rows, columns;
  float depth_start, depth_span;
  // Rows widen with depth: the last row of the first mesh, at depth 8.5, reaches 10.49 to either
  // side.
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

// Three waves whose time terms differ in sign and rate, so the surface rolls instead of sliding
// along as a whole. The first mesh stays within 0.91 of zero, the second within 0.88 of 0.04.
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

// Works out all points of a mesh before making strokes, because a line needs its right and lower
// neighbours projected already. Must run before Painter::paint(), which draws the strokes and
// clears them.
void SceneRenderer::add_meshes(const scene::FrameValues& frame) {
  scene::StrokeList& strokes = painter_->strokes();
  const float cos_tilt = std::cos(frame.look.tilt);
  const float sin_tilt = std::sin(frame.look.tilt);
  const float centre_x = 480.0f + frame.shake_x;
  const float centre_y = 237.6f + frame.shake_y;
  // Measured on the animation clock, so a ripple slows down together with the waves during the
  // closing fade. The age limit ends it, as pulse_active_ stays set here; by then its strength has
  // decayed to about 0.05.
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
      // Nearest rows fade in from 0.18 and reach full weight at the fourth row, while the power
      // term dims the far ones, to about 0.41 in the last row of the first mesh. row_falloff must
      // stay below 1, or pow would get a negative base with a fractional exponent.
      const float row_weight =
          std::pow(1.0f - shape.row_falloff * h, shape.row_power) * std::min(6.5f * h + 0.18f, 1.0f);
      for (int j = 0; j < shape.columns; ++j) {
        MeshPoint& point = points[static_cast<std::size_t>(i * shape.columns + j)];
        const float p = static_cast<float>(j) / static_cast<float>(shape.columns - 1) * 2.0f - 1.0f;
        const float x = p * half_width;
        // Full strength up to |p| = 0.84, then a linear fade to 0 at the side; |p| = 0.92 gives
        // 0.5.
        const float edge = std::clamp(1.0f - std::max(std::fabs(p) - 0.84f, 0.0f) / 0.16f, 0.0f, 1.0f);
        float height = mesh_height(first, x, depth, frame.time);
        if (rippling) {
          // Signed distance from the ring's front, which grows at ripple.speed around the pulse.
          // The pulse position maps 0..1 to x from -3.5 to 3.5 and to depth from 1.4 to 7.6.
          const float d = std::hypot(x - (pulse_x_ - 0.5f) * 7.0f, depth - (pulse_y_ * 6.2f + 1.4f)) -
                          shape.ripple.speed * pulse_age;
          height += std::exp(-shape.ripple.width * d * d) * std::exp(-0.85f * pulse_age) * shape.ripple.amplitude *
                    std::cos(shape.ripple.wave * d);
        }
        // The virtual camera sits 1.92 above height zero and 2.05 in front of depth zero; the tilt
        // then turns this offset into z along the view and v upwards.
        const float lifted = height - 1.92f;
        const float ahead = depth + 2.05f;
        const float z = ahead * cos_tilt - lifted * sin_tilt;
        const float v = lifted * cos_tilt + ahead * sin_tilt;
        // Tested before the division by z. A point that fails keeps x and y from an earlier
        // picture, so visible has to be checked before they are used.
        point.visible = z > 0.35f;
        if (point.visible) {
          const float s = frame.projection_scale / z;
          point.x = x * s + centre_x;
          point.y = centre_y - v * s;
          // The margin of 24 pixels keeps points just outside the picture, so lines crossing its
          // edge are still drawn.
          point.visible = point.x >= -24.0f && point.x <= 984.0f && point.y >= -24.0f && point.y <= 564.0f;
        }
        // Maps heights of -0.78..0.78 to 0..1; crests come out larger, brighter and more intense
        // than troughs.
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
    // Only b is tested, as the loop below has already checked a. The colour is multiplied by the
    // weight here, whereas add_dot takes the two separately.
    const auto link = [&](const MeshPoint& a, const MeshPoint& b, float line_weight) {
      if (!b.visible || b.intensity <= 0.01f) return;
      const float weight = (a.intensity + b.intensity) * 0.5f * line_weight;
      const Colour colour{(a.red + b.red) * 0.5f * weight, (a.green + b.green) * 0.5f * weight,
                          (a.blue + b.blue) * 0.5f * weight};
      strokes.add_line(a.x, a.y, b.x, b.y, colour);
    };
    for (int i = 0; i < shape.rows; ++i) {
      for (int j = 0; j < shape.columns; ++j) {
        const MeshPoint& point = at(i, j);
        if (!point.visible || point.intensity <= 0.01f) continue;
        // Linking only to the right and downwards makes each edge once.
        if (j + 1 < shape.columns) link(point, at(i, j + 1), shape.line_right);
        if (i + 1 < shape.rows) link(point, at(i + 1, j), shape.line_down);
      }
    }
    for (const MeshPoint& point : points) {
      if (!point.visible || point.intensity <= 0.015f) continue;
      strokes.add_dot(point.x, point.y, {point.red, point.green, point.blue}, point.size,
                      point.intensity * shape.dot_weight);
    }
  }
}

// Keeps no state per mote: index and time alone determine its path, so the same time gives the
// same motes apart from shake, look and level.
void SceneRenderer::add_motes(const scene::FrameValues& frame) {
  scene::StrokeList& strokes = painter_->strokes();
  // fract keeps the sign of its argument, hence the fabs below; wrap always lands in 0..1, turning
  // -0.25 into 0.75, which leftward drift needs.
  const auto fract = [](double v) { return v - std::trunc(v); };
  const auto wrap = [](float v) { return v - std::floor(v); };
  const float time = frame.time;
  for (int i = 0; i < 54; ++i) {
    // The hash terms in double: in float they would differ between compilers.
    const float r1 = static_cast<float>(std::fabs(fract(std::sin(12.9898 * i) * 43758.547)));
    const float r2 = static_cast<float>(std::fabs(fract(std::sin(78.233 * i) * 29341.174)));
    const bool even = i % 2 == 0;
    float drift = (0.018f * r1 + 0.012f) * time;
    // Odd motes drift the other way, at 0.7 of the speed.
    if (!even) drift *= -0.7f;
    const float fi = static_cast<float>(i);
    const float x = wrap(r1 + drift) * 960.0f + 14.0f * std::sin(fi + time * (0.3f * r2 + 0.35f)) +
                    frame.shake_x / 2.0f;
    // Motes rise, since y falls with time, and on passing row 21.6 they re-enter at row 486
    // (before shake).
    const float y = wrap(r2 - (0.014f * r2 + 0.008f) * time) * 464.4f + 21.6f + frame.shake_y / 2.0f;
    const Colour colour = even ? Colour{244.0f * frame.look.gain_b, 198.0f * frame.look.gain_b,
                                        174.0f * frame.look.gain_b}
                               : Colour{238.0f * frame.look.gain_a, 52.0f * frame.look.gain_a,
                                        54.0f * frame.look.gain_a};
    const float twinkle = std::sin(time * (0.55f * r1 + 0.45f) + 1.7f * fi);
    // Squaring the sine keeps the twinkle factor between 0.45 and 1 and gives two peaks per
    // period.
    const float weight = (0.55f * twinkle * twinkle + 0.45f) * (0.32f * r1 + 0.2f) * frame.level;
    strokes.add_dot(x, y, colour, 2.2f * r2 + 1.2f, weight);
  }
}

}  // namespace quillonex::desktop
