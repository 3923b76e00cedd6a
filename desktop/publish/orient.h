// The orientation transform: mirrors an RGBA picture and turns it clockwise
// by a quarter-turn multiple, writing the result into a caller's buffer.
// Used by the frame publisher (straight into the free slot of the shared
// frame section) and by the session's preview path.
//
// The source is mirrored first (horizontal: column x takes column W-1-x;
// vertical: row y takes row H-1-y), then rotated. Rotation is taken modulo
// 360; only 90, 180 and 270 rotate, any other value leaves the picture
// upright. For 90 and 270 the result is H wide and W high. Pixels move as
// whole 32-bit values, so alpha passes through.
//
// Stateless and thread-safe; the buffers belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillonex::desktop {

// A tightly packed RGBA picture someone else owns (rows top to bottom).
struct RgbaView {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// Clockwise quarter turns of `rotation_deg` (0..3); a value that is not a
// multiple of 90 counts as 0.
unsigned quarter_turns(std::uint16_t rotation_deg);

// The size of the oriented picture: width and height swapped for 90 and 270.
PictureSize oriented_size(std::uint32_t width, std::uint32_t height, std::uint16_t rotation_deg);

// Writes the oriented picture into `destination`. Writes nothing and returns
// false when a dimension is 0 or either buffer is shorter than
// width x height x 4 bytes.
bool orient(std::span<const std::uint8_t> source, std::uint32_t source_width, std::uint32_t source_height,
            std::uint16_t rotation_deg, bool mirror_horizontal, bool mirror_vertical,
            std::span<std::uint8_t> destination);

}  // namespace quillonex::desktop
