// A straightforward form of the test camera picture, written apart from the
// renderer: one pixel at a time, std:: maths, no tricks. The tests hold the
// renderer against it (in double), and the benchmark measures the renderer
// against it (in float, its natural scalar speed).
//
// The clock values (animation time, level, settle) are inputs: the renderer
// reports its own, and the reference draws the same moment from them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/capabilities.h"

namespace quillonex::desktop::reference {

// A tap in picture fractions: mesh() maps x to (x - 0.5) * 7 across the mesh and y to y * 6.2 +
// 1.4 in depth, so {0.3, 0.7} centres the ripple at -1.4 and 5.74. The start is on the same clock
// as Moment::time.
struct Pulse {
  double x = 0, y = 0, start = 0;
};
// A default Moment is the idle picture: time 0 puts the bands on their idle curves and level 0
// leaves out meshes and motes. Settle must stay within 0 to 1, because draw() uses it as a blend
// factor.
struct Moment {
  double time = 0;    // T
  double level = 0;
  double settle = 0;  // 0 while running, the fade's q while stopping
  std::optional<Pulse> pulse;
};

// Light is summed in rgb_ without limits (background, bands, two meshes, motes), and only then
// scaled, tone mapped to bytes, pixelated and blurred. Real sets the precision of nearly all of
// it, so the same formulas serve the double and the float use.
template <class Real>
class Scene {
 public:
  static constexpr int kW = 960, kH = 540;

  // Returns 960 x 540 RGBA bytes, row by row from the top. rgb_ is cleared first, so one Scene can
  // draw any number of pictures in turn, but not two at the same time.
  std::vector<std::uint8_t> draw(const ActiveCameraState& camera, const Moment& moment) {
    rgb_.assign(std::size_t{kW} * kH * 3, Real(0));
    // Brightness.
    Real e;
    // Each EV step adds 0.06: EV 12 gives 1.72 and EV -12 gives 0.28. The cap of 2.2 is reached at
    // EV 20.
    if (camera.exposure_mode == ExposureMode::Auto) {
      e = std::min(Real(1) + Real(0.06) * Real(camera.ev_compensation), Real(2.2));
    } else {
      // The square root softens the product of both ratios: 20 ms at ISO 800 is 1.2 * 2 = 2.4
      // times the light, but only 1.55 times the brightness.
      e = std::min(Real(std::sqrt(Real(camera.manual_exposure_ns) / Real(16666666) * (Real(camera.manual_iso) / Real(400)))),
                   Real(2.5));
    }
    // The floor comes before the torch, so the torch adds its share even to the darkest setting
    // and may lift the result above the caps. Strength 0 counts as 1, which makes EV 0 with torch
    // 1.14.
    e = std::max(e, Real(0.25));
    if (camera.torch_enabled) e += Real(0.14) * Real(camera.torch_strength == 0 ? 1 : camera.torch_strength);
    // White balance.
    Real gr = 1, gg = 1, gb = 1;
    switch (camera.white_balance_mode) {
      case WhiteBalanceMode::Auto: break;
      case WhiteBalanceMode::Daylight: gr = Real(1.04); gb = Real(0.96); break;
      case WhiteBalanceMode::Cloudy: gr = Real(1.1); gg = Real(1.02); gb = Real(0.9); break;
      case WhiteBalanceMode::Incandescent: gr = Real(0.9); gg = Real(0.96); gb = Real(1.1); break;
      case WhiteBalanceMode::Fluorescent: gr = Real(0.97); gg = Real(1.05); gb = Real(1.0); break;
      case WhiteBalanceMode::Shade: gr = Real(1.12); gg = Real(1.02); gb = Real(0.9); break;
      case WhiteBalanceMode::ManualKelvin: {
        // 5500 K is neutral. 3100 K gives k = -0.151, so red 0.849 and blue 1.151. With kelvin
        // held to 2500 to 9000, k runs from -0.189 to 0.22 and the gain limits below are not
        // reached.
        const Real k = (std::clamp(Real(camera.manual_kelvin), Real(2500), Real(9000)) - Real(5500)) / Real(3500) * Real(0.22);
        gr = std::clamp(Real(1) + k, Real(0.75), Real(1.32));
        gb = std::clamp(Real(1) - k, Real(0.75), Real(1.25));
        break;
      }
    }
    // Lens.
    Real a = Real(1.04), b = Real(1.04), tilt = Real(0.245), focal = Real(610);
    // The empty id must be tested first, since the later branches dereference it. An id other than
    // "3" and "4" keeps the values set above.
    if (!camera.physical_id) { a = Real(0.95); b = Real(1.16); tilt = Real(0.285); focal = Real(646.6); }
    else if (*camera.physical_id == "3") { a = Real(1.08); b = Real(0.96); tilt = Real(0.265); focal = Real(500.2); }
    else if (*camera.physical_id == "4") { a = Real(1.12); b = Real(1.04); tilt = Real(0.215); focal = Real(841.8); }

    const Real T = Real(moment.time), level = Real(moment.level), settle = Real(moment.settle);
    Real dx = 0, dy = 0;
    // At T = 0 the sine is 0 but the cosine is 1, so even the first unstabilized picture sits 5
    // pixels low. The factor 1 - settle brings the shake to rest together with the bands.
    if (camera.stabilization == StabilizationMode::Off) {
      dx = Real(7) * std::sin(Real(3.8) * T) * (1 - settle);
      dy = Real(5) * std::cos(Real(3.1) * T) * (1 - settle);
    }
    // Background and bands.
    for (int x = 0; x < kW; ++x) {
      const Real t = Real(x) / Real(960);
      // idle1 and idle2 are the y1 and y2 formulas at T = 0, so the two pairs must be changed
      // together. Otherwise the closing fade would end on a different picture from the one the
      // camera starts with.
      const Real idle1 = Real(540) * (Real(0.64) - Real(0.105) * std::sin(Real(3.6) * t + Real(0.35)) -
                                      Real(0.045) * std::cos(Real(6.4) * t) - Real(0.04) * t);
      const Real idle2 = Real(540) * (Real(0.79) - Real(0.085) * std::cos(Real(4.1) * t + Real(1.9)) -
                                      Real(0.032) * std::sin(Real(7.1) * t));
      Real y1 = Real(540) * (Real(0.64) - Real(0.105) * std::sin(Real(3.6) * t + Real(0.22) * T + Real(0.35)) -
                             Real(0.045) * std::cos(Real(6.4) * t - Real(0.16) * T) - Real(0.04) * t);
      Real y2 = Real(540) * (Real(0.79) - Real(0.085) * std::cos(Real(4.1) * t - Real(0.19) * T + Real(1.9)) -
                             Real(0.032) * std::sin(Real(7.1) * t + Real(0.14) * T));
      if (settle > 0) {
        y1 += (idle1 - y1) * settle;
        y2 += (idle2 - y2) * settle;
      }
      // The bands follow only part of the vertical shake: for dy = 5 the first moves 1.75 pixels
      // and the second 2.25. The sideways shake does not reach them.
      y1 += Real(0.35) * dy;
      y2 += Real(0.45) * dy;
      for (int y = 0; y < kH; ++y) {
        Real* px = &rgb_[(std::size_t(y) * kW + x) * 3];
        // s stays 0 down to row 151, leaving the top flat at 9, 9, 11. From there its square
        // brightens towards about 28, 14, 17.5 in the last row.
        const Real s = std::max(Real(y) / Real(540) - Real(0.28), Real(0)) / Real(0.72);
        px[0] = 9 + 19 * s * s;
        px[1] = 9 + 5 * s * s;
        px[2] = 11 + Real(6.5) * s * s;
        const Real d = Real(y) - y1;
        // d counts rows below the curve. The glow starts 24 rows above it and the body, through j,
        // only 12 rows above. At d = -12 the glow term is 0.25 * 0.32 = 0.08 and j is just 0.
        if (d > -24) {
          const Real h = std::clamp(d / Real(226.8), Real(0), Real(1));
          Real i;
          if (d < 0) i = (d / 24 + 1) * (d / 24 + 1) * Real(0.32);
          else i = (1 - Real(0.45) * h) * Real(0.32) + Real(0.48) * std::exp(Real(-0.022) * d);
          const Real j = std::max(d / 12 + 1, Real(0));
          const Real g1 = (Real(0.18) * i + (Real(0.34) - Real(0.12) * h) * (d >= 0 ? Real(1) : j * j)) * a;
          px[0] += 112 * g1;
          px[1] += 15 * g1;
          px[2] += 18 * g1;
        }
        const Real ee = Real(y) - y2;
        // The glow is cut off here while still worth about 2 levels of red, so moving this limit
        // visibly changes pixels near the edge. The filled part begins only at ee = 0.
        if (ee > -18) {
          const Real g2 = (Real(0.36) * Real(0.38) * std::exp(Real(-0.14) * std::fabs(ee)) +
                           (ee >= 0 ? Real(0.16) * (1 - Real(0.65) * std::clamp(ee / Real(151.2), Real(0), Real(1))) : Real(0))) *
                          b;
          px[0] += 188 * g2;
          px[1] += 132 * g2;
          px[2] += 110 * g2;
        }
      }
    }
    // This is the same strict limit for both meshes and the motes. At or below it the picture is
    // background and bands alone.
    if (level > Real(0.001)) {
      // Zoom acts only through P, so it scales the meshes and leaves bands and motes as they are.
      // A ratio of 30 counts as 10, which gives 4.17 times the focal value.
      const Real P = std::pow(std::clamp(Real(camera.zoom_ratio), Real(0.5), Real(10)), Real(0.62)) * focal;
      mesh(true, T, level, dx, dy, a, b, tilt, P, moment.pulse);
      mesh(false, T, level, dx, dy, a, b, tilt, P, moment.pulse);
      motes(T, level, dx, dy, a, b);
    }
    // Tone map.
    std::vector<std::uint8_t> out(std::size_t{kW} * kH * 4);
    const Real gains[3] = {gr, gg, gb};
    for (std::size_t p = 0; p < std::size_t{kW} * kH; ++p) {
      // Exposure and white balance scale the summed light before the curve in tone(), so strong
      // light is compressed after the gains and not clipped by them.
      for (int c = 0; c < 3; ++c) out[p * 4 + c] = tone(rgb_[p * 3 + c] * e * gains[c]);
      out[p * 4 + 3] = 255;
    }
    // Pixelation.
    const int block = camera.bitrate_kbps < 651 ? 10 : camera.bitrate_kbps < 1201 ? 6 : camera.bitrate_kbps < 2000 ? 3 : 1;
    if (block > 1) {
      // Working in place is sound because a block's top left pixel comes first in scan order and
      // copies itself. With block 10, pixel (17, 23) takes (10, 20). The sizes 10, 6 and 3 divide
      // both 960 and 540, so no block is cut.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          for (int c = 0; c < 3; ++c) out[(std::size_t(y) * kW + x) * 4 + c] = out[(std::size_t(y - y % block) * kW + (x - x % block)) * 4 + c];
    }
    // Blur.
    if (camera.focus_mode == FocusMode::Manual) {
      // 2 diopters is sharp, and distance from it blurs: 2.5 gives 0.6, rounded to radius 1, and 7
      // gives 6, the limit.
      const int r = int(std::min(std::round(std::fabs(double(camera.manual_focus_diopters) - 2.0) * 1.2), 6.0));
      if (r >= 1) {
        // Copying out gives mid its size and its alpha, which the loops skip. Rows are averaged
        // from out into mid, then columns from mid back into out, so neither pass reads its own
        // results.
        std::vector<std::uint8_t> mid = out;
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
              unsigned sum = 0;
              // Clamping repeats the edge pixel, which keeps the count at 2r + 1 everywhere. Each
              // pass truncates its average, so merging the passes into one could change bytes.
              for (int k = -r; k <= r; ++k) sum += out[(std::size_t(y) * kW + std::clamp(x + k, 0, kW - 1)) * 4 + c];
              mid[(std::size_t(y) * kW + x) * 4 + c] = std::uint8_t(sum / unsigned(2 * r + 1));
            }
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
              unsigned sum = 0;
              for (int k = -r; k <= r; ++k) sum += mid[(std::size_t(std::clamp(y + k, 0, kH - 1)) * kW + x) * 4 + c];
              out[(std::size_t(y) * kW + x) * 4 + c] = std::uint8_t(sum / unsigned(2 * r + 1));
            }
      }
    }
    return out;
  }

 private:
  // Position is filled in only for points far enough in front of the view, so visible must be
  // checked before x and y are used.
  struct Node {
    Real x, y, r, g, b, intensity, size;
    bool visible;
  };

  static std::uint8_t tone(Real v) {
    if (v < 0) v = 0;
    // Values up to 185 pass unchanged and higher ones bend over: 255 becomes 230. The curve tends
    // to about 312, so the limit of 255 below is still needed; it takes hold from an input of
    // about 341.
    if (v > 185) {
      const Real u = (v - 185) / 70;
      v = 185 + 70 * u / (1 + Real(0.55) * u);
    }
    if (v > 255) v = 255;
    return std::uint8_t(v);
  }

  // There is no bounds check here; line() and dot() must pass only pixels inside the picture.
  void add(int x, int y, Real r, Real g, Real b) {
    Real* px = &rgb_[(std::size_t(y) * kW + x) * 3];
    px[0] += r;
    px[1] += g;
    px[2] += b;
  }

  void line(Real x0, Real y0, Real x1, Real y1, Real r, Real g, Real b) {
    const Real steps = std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)));
    // Zero steps would divide by zero below. Lines over 240 steps are dropped whole, not
    // shortened, so a tiny difference in a node's position near that length decides whether the
    // line appears at all.
    if (steps == 0 || steps > 240) return;
    for (int k = 0; k <= int(steps); ++k) {
      const Real x = x0 + (x1 - x0) * (Real(k) / steps), y = y0 + (y1 - y0) * (Real(k) / steps);
      const int ix = int(std::floor(x)), iy = int(std::floor(y));
      // Each sample is spread over four pixels with weights that add up to 1, so it needs a right
      // and a lower neighbour. Samples in the last column or row are skipped one by one, while the
      // rest of the line is drawn.
      if (ix < 0 || iy < 0 || ix + 1 >= kW || iy + 1 >= kH) continue;
      const Real fx = x - ix, fy = y - iy;
      add(ix, iy, r * (1 - fx) * (1 - fy), g * (1 - fx) * (1 - fy), b * (1 - fx) * (1 - fy));
      add(ix + 1, iy, r * fx * (1 - fy), g * fx * (1 - fy), b * fx * (1 - fy));
      add(ix, iy + 1, r * (1 - fx) * fy, g * (1 - fx) * fy, b * (1 - fx) * fy);
      add(ix + 1, iy + 1, r * fx * fy, g * fx * fy, b * fx * fy);
    }
  }

  void dot(Real x, Real y, Real r, Real g, Real b, Real z, Real w) {
    // H is the outer radius, but Q is a squared radius, compared directly with delta. For z = 2
    // that is 5.1 pixels outside and a core of about 1.7 pixels (Q = 2.88).
    const Real H = std::clamp(Real(2.55) * z, Real(2.2), Real(7.5));
    const Real Q = std::max(Real(0.72) * z * z, Real(0.25));
    // The box is cut to the picture, which keeps add() in range. A centre far enough outside
    // yields an empty loop.
    const int top = std::max(int(std::floor(y - H)) - 1, 0), bottom = std::min(int(std::ceil(y + H)) + 1, kH - 1);
    const int left = std::max(int(std::floor(x - H)) - 1, 0), right = std::min(int(std::ceil(x + H)) + 1, kW - 1);
    for (int py = top; py <= bottom; ++py) {
      for (int px = left; px <= right; ++px) {
        // Distances run to pixel centres, half a pixel in, whereas line() treats whole coordinates
        // as pixel positions. The offset must stay in just this place to match.
        const Real cx = px + Real(0.5) - x, cy = py + Real(0.5) - y;
        const Real delta = cx * cx + cy * cy;
        if (delta >= H * H) continue;
        const Real f = 1 - std::min(delta / Q, Real(1));
        const Real core = f * f * Real(0.24) * w;
        const Real glow = ((1 - delta / (H * H)) * (1 - delta / (H * H)) * Real(0.34) + f * f * Real(0.92)) * w;
        add(px, py, 255 * core + r * glow, 235 * core + g * glow, 225 * core + b * glow);
      }
    }
  }

  void mesh(bool first, Real T, Real level, Real dx, Real dy, Real a, Real b, Real tilt, Real P,
            const std::optional<Pulse>& pulse) {
    const int N = first ? 24 : 22, C = first ? 68 : 64;
    std::vector<Node> nodes(std::size_t(N * C));
    for (int i = 0; i < N; ++i) {
      const Real h = Real(i) / Real(N - 1);
      const Real D = first ? Real(1.1) + Real(7.4) * h : Real(1.2) + Real(7.1) * h;
      const Real W = first ? Real(0.74) * D + Real(4.2) : Real(0.72) * D + Real(4.1);
      // The nearest row starts at 0.18 of its strength and the ramp is complete by h = 0.126. The
      // power term then dims the rows with distance.
      const Real roww = first ? std::pow(1 - Real(0.72) * h, Real(0.7)) * std::min(Real(6.5) * h + Real(0.18), Real(1))
                              : std::pow(1 - Real(0.68) * h, Real(0.68)) * std::min(Real(6.5) * h + Real(0.18), Real(1));
      for (int j = 0; j < C; ++j) {
        const Real p = Real(j) / Real(C - 1) * 2 - 1;
        const Real X = p * W;
        // The outer part of each row fades: p = 0.92 gives 0.5 and the end columns give 0, so the
        // mesh has no hard side edge.
        const Real E = std::clamp(1 - std::max(std::fabs(p) - Real(0.84), Real(0)) / Real(0.16), Real(0), Real(1));
        Real Y = first ? Real(0.48) * std::sin(Real(0.7) * X + Real(0.38) * T + Real(0.34) * D) +
                             Real(0.28) * std::cos(Real(0.86) * D - Real(0.27) * T + Real(0.21) * X) +
                             Real(0.15) * std::sin(Real(0.52) * X - Real(0.62) * D + Real(0.21) * T)
                       : Real(0.04) + Real(0.44) * std::sin(Real(0.38) * D + Real(0.66) * X - Real(0.31) * T + Real(1.55)) +
                             Real(0.3) * std::cos(Real(0.82) * D + Real(0.23) * T - Real(0.24) * X) +
                             Real(0.14) * std::sin(Real(0.48) * D + Real(0.58) * X - Real(0.17) * T);
        if (pulse) {
          const Real A = T - Real(pulse->start);
          if (A >= 0 && A < Real(3.6)) {
            const Real speed = first ? Real(2.4) : Real(2.2), width = first ? Real(1.4) : Real(1.3);
            const Real amp = first ? Real(0.42) : Real(0.36), wave = first ? Real(4.2) : Real(3.8);
            // d is the distance from a ring that grows at speed, so after 1 s the first mesh has
            // its crest 2.4 units from the tap. The first exponential confines the wave to that
            // ring, the second fades it with age.
            const Real d = std::hypot(X - (Real(pulse->x) - Real(0.5)) * 7, D - (Real(pulse->y) * Real(6.2) + Real(1.4))) - speed * A;
            Y += std::exp(-width * d * d) * std::exp(Real(-0.85) * A) * amp * std::cos(wave * d);
          }
        }
        Node& n = nodes[std::size_t(i * C + j)];
        const Real Yc = Y - Real(1.92);
        const Real Z = (D + Real(2.05)) * std::cos(tilt) - Yc * std::sin(tilt);
        const Real V = Yc * std::cos(tilt) + (D + Real(2.05)) * std::sin(tilt);
        // This test must precede the division by Z, which could otherwise be zero or negative. The
        // second test leaves 24 pixels of margin, so dots and links reaching in from outside are
        // kept.
        n.visible = Z > Real(0.35);
        if (n.visible) {
          n.x = X * (P / Z) + 480 + dx;
          n.y = Real(237.6) + dy - V * (P / Z);
          n.visible = n.x >= -24 && n.x <= 984 && n.y >= -24 && n.y <= 564;
        }
        // Height as a fraction: Y = -0.78 gives 0, level ground 0.5 and 0.78 gives 1. It drives
        // size, colour and intensity together, so crests are larger and brighter than troughs.
        const Real hf = std::clamp((Y + Real(0.78)) / Real(1.56), Real(0), Real(1));
        n.size = std::clamp((first ? Real(5.4) : Real(5.2)) / Z, Real(1.05), first ? Real(2.75) : Real(2.65)) *
                 (Real(0.35) * hf + Real(0.88));
        if (first) {
          n.r = (172 + 118 * hf) * a;
          n.g = (22 + 58 * hf * hf) * a;
          n.b = (24 + 48 * hf * hf) * a;
          n.intensity = E * (Real(0.78) * hf + Real(0.44)) * roww *
                        (Real(0.84) + Real(0.16) * std::sin(Real(1.7) * X - Real(1.2) * D + Real(0.65) * T)) * level;
        } else {
          n.r = (198 + 82 * hf) * b;
          n.g = (138 + 86 * hf) * b;
          n.b = (114 + 80 * hf) * b;
          n.intensity = E * (Real(0.78) * hf + Real(0.42)) * roww *
                        (Real(0.84) + Real(0.16) * std::cos(Real(1.5) * X + Real(1.4) * D - Real(0.52) * T)) * level;
        }
      }
    }
    const Real right_w = first ? Real(0.28) : Real(0.25), down_w = first ? Real(0.11) : Real(0.1);
    const Real dot_w = first ? Real(1.18) : Real(1.1);
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < C; ++j) {
        const Node& n = nodes[std::size_t(i * C + j)];
        if (!n.visible || n.intensity <= Real(0.01)) continue;
        const auto link = [&](const Node& m, Real lw) {
          if (!m.visible || m.intensity <= Real(0.01)) return;
          const Real w = (n.intensity + m.intensity) / 2 * lw;
          line(n.x, n.y, m.x, m.y, (n.r + m.r) / 2 * w, (n.g + m.g) / 2 * w, (n.b + m.b) / 2 * w);
        };
        // Linking only to the right and downwards draws each connection once. The index checks
        // keep the last column from joining the start of the next row and the last row from
        // reading past the vector.
        if (j + 1 < C) link(nodes[std::size_t(i * C + j + 1)], right_w);
        if (i + 1 < N) link(nodes[std::size_t((i + 1) * C + j)], down_w);
      }
    }
    for (const Node& n : nodes) {
      // This limit is higher than the one for links: a node of intensity 0.012 can carry lines
      // without having a dot.
      if (n.visible && n.intensity > Real(0.015)) dot(n.x, n.y, n.r, n.g, n.b, n.size, n.intensity * dot_w);
    }
  }

  void motes(Real T, Real level, Real dx, Real dy, Real a, Real b) {
    for (int i = 0; i < 54; ++i) {
      // Start places come from the index alone, so every picture has the same motes. The large
      // factors magnify rounding in the sine, so this stays in double even when Real is float.
      const double s1 = std::sin(12.9898 * i) * 43758.547, s2 = std::sin(78.233 * i) * 29341.174;
      const Real r1 = Real(std::fabs(s1 - std::trunc(s1))), r2 = Real(std::fabs(s2 - std::trunc(s2)));
      Real v = (Real(0.018) * r1 + Real(0.012)) * T;
      if (i % 2) v *= Real(-0.7);
      const Real wx = r1 + v, wy = r2 - (Real(0.014) * r2 + Real(0.008)) * T;
      // Subtracting the floor wraps a mote to the other side, also for negative values: wy = -0.1
      // becomes 0.9 and lands at about row 439.6 before shake. Motes take half of the camera
      // shake.
      const Real x = (wx - std::floor(wx)) * 960 + 14 * std::sin(Real(i) + T * (Real(0.3) * r2 + Real(0.35))) + dx / 2;
      const Real y = (wy - std::floor(wy)) * Real(464.4) + Real(21.6) + dy / 2;
      const Real tw = std::sin(T * (Real(0.55) * r1 + Real(0.45)) + Real(1.7) * Real(i));
      const Real w = (Real(0.55) * tw * tw + Real(0.45)) * (Real(0.32) * r1 + Real(0.2)) * level;
      if (i % 2 == 0) dot(x, y, 244 * b, 198 * b, 174 * b, Real(2.2) * r2 + Real(1.2), w);
      else dot(x, y, 238 * a, 52 * a, 54 * a, Real(2.2) * r2 + Real(1.2), w);
    }
  }

  // Three values per pixel, row by row, neither clamped nor rounded. The drawing helpers add to
  // it, so its contents mean something only during draw().
  std::vector<Real> rgb_;
};

}  // namespace quillonex::desktop::reference
