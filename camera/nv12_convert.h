// NV12 pictures for the Media Foundation camera: an RGBA picture from the
// shared frame section scaled into the output exactly as the RGB outputs are
// (camera/pixel_convert.h: aspect kept, centred, nearest neighbour, black bars)
// and converted to BT.601 studio-range Y'CbCr, and the same placeholder bars.
//
// NV12 layout: height luma rows of width bytes (top to bottom), then
// height / 2 rows of width bytes holding Cb, Cr pairs, one pair per 2 × 2
// block of pixels; every row starts `stride` bytes after the one before (a
// 2-D buffer's pitch; 0 means width), so the chroma rows begin stride ×
// height bytes in. Width and height must be even.
//
// Portable (no Windows types), pure apart from the buffer written;
// Nv12PlaceholderCache belongs to one delivering thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillonex::camera {

struct Nv12Picture {
  std::span<std::uint8_t> buffer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// Bytes of a packed NV12 picture: width × height × 3 / 2.
std::size_t nv12_size(std::uint32_t width, std::uint32_t height);

// One pixel's luma and the chroma of a 2 × 2 block, studio range (Y' 16..235,
// Cb/Cr 16..240), BT.601 matrix, in 8-bit integer arithmetic.
std::uint8_t luma_of(std::uint8_t r, std::uint8_t g, std::uint8_t b);
struct Chroma {
  std::uint8_t cb;
  std::uint8_t cr;
};
// From the block's summed R, G and B (four pixels).
Chroma chroma_of_block(std::uint32_t r_sum, std::uint32_t g_sum, std::uint32_t b_sum);

// Converts tightly packed RGBA (rows top to bottom) into the output, scaled
// with black bars (Y' 16, Cb/Cr 128) when the sizes differ. Writes nothing
// when a size is zero or odd, the stride is shorter than a row, or a buffer
// is too short for its picture.
void convert_picture_nv12(std::span<const std::uint8_t> rgba, std::uint32_t source_width,
                          std::uint32_t source_height, const Nv12Picture& output);

// The placeholder bars of the RGB outputs, in NV12.
void draw_placeholder_nv12(const Nv12Picture& output);

// The last NV12 placeholder drawn, redrawn only when the size changes.
class Nv12PlaceholderCache {
 public:
  void fill(const Nv12Picture& output);
  void clear();

 private:
  std::vector<std::uint8_t> picture_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace quillonex::camera
