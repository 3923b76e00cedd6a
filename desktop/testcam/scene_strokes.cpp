// Lines and soft dots of the test camera picture, filed by the bands of rows
// they touch and drawn one band at a time. A stroke's arithmetic per point
// or pixel does not depend on the band: a band only decides which of the
// stroke's additions land on its rows.
#include "desktop/testcam/scene_strokes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "desktop/testcam/float_lanes.h"

namespace quillonex::desktop::scene {
namespace {

using lanes::F4;
using lanes::I4;
using lanes::splat;

// Two neighbouring float values, added to as one.
using Pair = float __attribute__((vector_size(8)));
void add_pair(float* to, Pair value) {
  to[0] += value[0];
  to[1] += value[1];
}

Pair low_half(F4 value) { return __builtin_shufflevector(value, value, 0, 1); }
Pair high_half(F4 value) { return __builtin_shufflevector(value, value, 2, 3); }

bool any(I4 mask) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

// Adds `colour` x `weights` to the pixels at `index` and `index` + 1.
void add_row(const Band& band, std::size_t index, Pair weights, const Colour& colour) {
  add_pair(band.red + index, weights * colour.red);
  add_pair(band.green + index, weights * colour.green);
  add_pair(band.blue + index, weights * colour.blue);
}

// Float to int for row and column bounds, safe for any value.
int bounded(float value) { return static_cast<int>(std::clamp(value, -1.0e6f, 1.0e6f)); }

}  // namespace

void StrokeList::clear() {
  lines_.clear();
  dots_.clear();
  for (auto& band : by_band_) band.clear();
}

void StrokeList::file(int top_row, int bottom_row, std::uint32_t code) {
  top_row = std::max(top_row, 0);
  bottom_row = std::min(bottom_row, kPictureHeight - 1);
  for (int band = top_row / kBandRows; top_row <= bottom_row && band <= bottom_row / kBandRows; ++band) {
    by_band_[static_cast<std::size_t>(band)].push_back(code);
  }
}

void StrokeList::add_line(float x0, float y0, float x1, float y1, Colour weighted) {
  const float across = x1 - x0;
  const float down = y1 - y0;
  const float longest = std::ceil(std::max(std::fabs(across), std::fabs(down)));
  if (!(longest >= 1.0f) || longest > 240.0f) return;
  const Line line{x0, y0, across, down, 1.0f / longest, static_cast<int>(longest), weighted};
  lines_.push_back(line);
  // A point at y touches rows floor(y) and floor(y) + 1. The points' y moves
  // one way along the line, so the first and the last point (worked out as
  // draw_line works them out) bound the rows.
  const float last_y = line.y0 + line.down * (static_cast<float>(line.steps) * line.inverse);
  file(bounded(std::floor(std::min(y0, last_y))), bounded(std::floor(std::max(y0, last_y))) + 1,
       static_cast<std::uint32_t>(lines_.size() - 1) * 2);
}

void StrokeList::add_dot(float x, float y, Colour colour, float size, float weight) {
  const float glow_radius = std::clamp(2.55f * size, 2.2f, 7.5f);
  const float core = std::max(0.72f * size * size, 0.25f);
  const float reach = glow_radius * glow_radius;
  Dot dot{x, y, colour, reach, 1.0f / core, 1.0f / reach, weight,
          std::max(bounded(std::floor(x - glow_radius)), 0), std::min(bounded(std::ceil(x + glow_radius)), kPictureWidth - 1),
          std::max(bounded(std::floor(y - glow_radius)), 0), std::min(bounded(std::ceil(y + glow_radius)), kPictureHeight - 1)};
  if (dot.left > dot.right || dot.top > dot.bottom) return;
  dots_.push_back(dot);
  file(dot.top, dot.bottom, static_cast<std::uint32_t>(dots_.size() - 1) * 2 + 1);
}

void StrokeList::draw(const Band& band) const {
  for (const std::uint32_t code : by_band_[static_cast<std::size_t>(band.top / kBandRows)]) {
    if (code % 2 == 0) {
      draw_line(band, lines_[code / 2]);
    } else {
      draw_dot(band, dots_[code / 2]);
    }
  }
}

void StrokeList::draw_line(const Band& band, const Line& line) const {
  // Only the points whose 2 x 2 block meets the band's rows: y in
  // [top - 1, bottom). y grows or falls linearly with the step, so their
  // steps form a range; it is widened by a row and a step on each side for
  // rounding, and each point is still checked below.
  int first = 0, last = line.steps;
  if (line.down != 0.0f) {
    const float scale = static_cast<float>(line.steps) / line.down;
    const float from = (static_cast<float>(band.top - 2) - line.y0) * scale;
    const float to = (static_cast<float>(band.bottom + 1) - line.y0) * scale;
    first = std::max(bounded(std::floor(std::min(from, to))) - 1, 0);
    last = std::min(bounded(std::ceil(std::max(from, to))) + 1, line.steps);
  }
  const F4 x0 = splat(line.x0), y0 = splat(line.y0);
  const F4 across = splat(line.across), down = splat(line.down), inverse = splat(line.inverse);
  const F4 zero = splat(0.0f), one = splat(1.0f);
  const F4 right_end = splat(static_cast<float>(kPictureWidth - 1));
  const F4 bottom_end = splat(static_cast<float>(kPictureHeight - 1));
  const I4 top = I4{} + band.top, bottom = I4{} + band.bottom;
  // Four points at a time.
  for (int step = first; step <= last; step += lanes::kWidth) {
    const I4 k = I4{0, 1, 2, 3} + step;
    const F4 f = __builtin_convertvector(k, F4) * inverse;
    const F4 x = x0 + across * f;
    const F4 y = y0 + down * f;
    // Points whose 2 x 2 block leaves the picture are skipped; inside it the
    // coordinates are not negative, so truncation is the floor.
    const I4 inside = (k <= last) & (x >= zero) & (y >= zero) & (x < right_end) & (y < bottom_end);
    const I4 ix = __builtin_convertvector(lanes::clamp(x, 0.0f, kPictureWidth - 1), I4);
    const I4 iy = __builtin_convertvector(lanes::clamp(y, 0.0f, kPictureHeight - 1), I4);
    const I4 upper = inside & (iy >= top) & (iy < bottom);          // row iy is in the band
    const I4 lower = inside & (iy + 1 >= top) & (iy + 1 < bottom);  // row iy + 1 is
    if (!any(upper | lower)) continue;
    const F4 fx = x - __builtin_convertvector(ix, F4);
    const F4 fy = y - __builtin_convertvector(iy, F4);
    const F4 upper_left = (one - fx) * (one - fy), upper_right = fx * (one - fy);
    const F4 lower_left = (one - fx) * fy, lower_right = fx * fy;
    // Each row of a point's 2 x 2 block is two neighbouring values of each
    // plane, added as one pair: {left, right} of points 0 and 1, 2 and 3.
    const F4 upper01 = __builtin_shufflevector(upper_left, upper_right, 0, 4, 1, 5);
    const F4 upper23 = __builtin_shufflevector(upper_left, upper_right, 2, 6, 3, 7);
    const F4 lower01 = __builtin_shufflevector(lower_left, lower_right, 0, 4, 1, 5);
    const F4 lower23 = __builtin_shufflevector(lower_left, lower_right, 2, 6, 3, 7);
    const auto add_point = [&](int lane, Pair upper_weights, Pair lower_weights) {
      if (upper[lane]) add_row(band, band.index(ix[lane], iy[lane]), upper_weights, line.weighted);
      if (lower[lane]) add_row(band, band.index(ix[lane], iy[lane] + 1), lower_weights, line.weighted);
    };
    add_point(0, low_half(upper01), low_half(lower01));
    add_point(1, high_half(upper01), high_half(lower01));
    add_point(2, low_half(upper23), low_half(lower23));
    add_point(3, high_half(upper23), high_half(lower23));
  }
}

// Four pixels of a row at a time; pixel (px, py) has its centre at
// (px + 0.5, py + 0.5). Lanes outside the dot's columns or glow add nothing.
void StrokeList::draw_dot(const Band& band, const Dot& dot) const {
  const int top = std::max(dot.top, band.top);
  const int bottom = std::min(dot.bottom, band.bottom - 1);
  const F4 zero = splat(0.0f), one = splat(1.0f);
  const F4 weight = splat(dot.weight);
  for (int py = top; py <= bottom; ++py) {
    const float dy = static_cast<float>(py) + 0.5f - dot.y;
    for (int column = dot.left; column <= dot.right; column += lanes::kWidth) {
      // The last group of a row near the right edge is moved left to stay in
      // the picture; lanes already drawn are masked off.
      const int start = std::min(column, kPictureWidth - lanes::kWidth);
      const I4 px = I4{0, 1, 2, 3} + start;
      const F4 dx = (__builtin_convertvector(px, F4) + splat(0.5f)) - splat(dot.x);
      const F4 distance = dx * dx + splat(dy * dy);
      const I4 inside = (distance < splat(dot.reach)) & (px >= column) & (px <= dot.right);
      const F4 f = one - lanes::min(distance * splat(dot.inverse_core), one);
      const F4 hot = f * f * splat(0.24f) * weight;
      const F4 fall = one - distance * splat(dot.inverse_reach);
      const F4 glow = (fall * fall * splat(0.34f) + f * f * splat(0.92f)) * weight;
      const std::size_t index = band.index(start, py);
      const auto add = [&](float* plane, float white, float colour) {
        const F4 value = lanes::select(inside, splat(white) * hot + splat(colour) * glow, zero);
        lanes::store(plane + index, lanes::load(plane + index) + value);
      };
      add(band.red, 255.0f, dot.colour.red);
      add(band.green, 235.0f, dot.colour.green);
      add(band.blue, 225.0f, dot.colour.blue);
    }
  }
}

}  // namespace quillonex::desktop::scene
