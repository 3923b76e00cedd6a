// The plain geometry the view code works in: window pixels (x to the right,
// y down), rectangles as their four edges, and texture ranges in 0..1.
// Values only; no toolkit types, so layouts are computed and tested without
// a window.
#pragma once

namespace quillonex::desktop::view {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;

  float width() const { return right - left; }
  float height() const { return bottom - top; }
  Point centre() const { return {(left + right) / 2, (top + bottom) / 2}; }
  bool operator==(const Rect&) const = default;
};

// The part of a texture drawn into a rectangle: u across, v down, 0..1.
struct TextureRange {
  float u0 = 0;
  float v0 = 0;
  float u1 = 1;
  float v1 = 1;
  bool operator==(const TextureRange&) const = default;
};

// Where a picture goes and which part of it shows.
struct Placement {
  Rect drawn;
  TextureRange range;
  bool operator==(const Placement&) const = default;
};

}  // namespace quillonex::desktop::view
