// What the meshes and motes add to the test camera picture: lines splatted
// bilinearly and soft dots, collected for one picture and then drawn band by
// band. Internal to the testcam stage.
//
// Each band receives the parts of the strokes that fall on its rows, in the
// order the strokes were added, so every pixel sums the same values in the
// same order as if the strokes were drawn straight onto the whole picture.
#pragma once

#include <cstdint>
#include <vector>

#include "desktop/testcam/scene_band.h"

namespace quillonex::desktop::scene {

struct Colour {
  float red = 0, green = 0, blue = 0;
};

class StrokeList {
 public:
  StrokeList() : by_band_(kBands) {}

  // Forgets the strokes of the last picture; keeps the storage.
  void clear();

  // A line from (x0, y0) to (x1, y1) whose steps + 1 evenly spaced points
  // (steps = ceil of the longer side) each spread `weighted` over their
  // 2 x 2 pixels; lines of 0 or more than 240 steps are not drawn.
  void add_line(float x0, float y0, float x1, float y1, Colour weighted);
  // A soft dot: a white-hot core inside the squared radius
  // max(0.72 size^2, 0.25) and a `colour` glow out to radius
  // clamp(2.55 size, 2.2, 7.5), both times `weight`.
  void add_dot(float x, float y, Colour colour, float size, float weight);

  // Adds every stroke's part on the band's rows to the band.
  void draw(const Band& band) const;

 private:
  struct Line {
    float x0, y0, across, down;
    float inverse;  // 1 / steps
    int steps;
    Colour weighted;
  };
  struct Dot {
    float x, y;
    Colour colour;
    float reach, inverse_core, inverse_reach, weight;
    int left, right, top, bottom;  // the pixels it may touch
  };
  void file(int top_row, int bottom_row, std::uint32_t code);
  void draw_line(const Band& band, const Line& line) const;
  void draw_dot(const Band& band, const Dot& dot) const;

  std::vector<Line> lines_;
  std::vector<Dot> dots_;
  // Per band, the strokes touching it in the order added: index x 2 for a
  // line, index x 2 + 1 for a dot.
  std::vector<std::vector<std::uint32_t>> by_band_;
};

}  // namespace quillonex::desktop::scene
