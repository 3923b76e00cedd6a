// Pixel work of the virtual camera's push thread: an RGBA picture from the
// shared frame section converted (and, when the sizes differ, scaled with its
// aspect kept) into one sample of the negotiated RGB32/RGB24 format, and the
// placeholder bars shown while no picture is published.
//
// Portable (no Windows types): the DLL calls it from its push thread and the
// native tests call it directly. Functions are pure apart from the buffer they
// write; PlaceholderCache belongs to one push thread and lives as long as it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillonex::camera {

// Bytes per stored row: whole pixels rounded down to a multiple of 4 after
// adding 3 (DIB row alignment).
std::uint32_t row_bytes(std::uint32_t width, std::uint16_t bits_per_pixel);

// One sample to fill. Row y of the picture (0 = top as shown) is stored at
// buffer row y, or at row height-1-y when bottom_up is set. Rows are `stride`
// bytes apart: a 2-D buffer's pitch, which may exceed the row's bytes (0
// means row_bytes(width, bits_per_pixel), the DIB layout).
struct OutputPicture {
  std::span<std::uint8_t> buffer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits_per_pixel = 32;  // 32 or 24
  bool bottom_up = true;
  std::uint32_t stride = 0;
};

// Where a source picture lands inside the output, and the 16.16 fixed-point
// steps that walk the source while walking the fitted area.
struct FitArea {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t step_x = 0;
  std::uint64_t step_y = 0;
};

// Centres a source_width × source_height picture inside the output keeping
// its aspect ratio. All sizes must be non-zero.
FitArea fit_inside(std::uint32_t source_width, std::uint32_t source_height,
                   std::uint32_t output_width, std::uint32_t output_height);

// Converts tightly packed RGBA (rows top to bottom) into the output: B, G, R
// (and 255 for 32 bits) per pixel, nearest-neighbour scaled with black bars
// when the sizes differ. Writes nothing when a size is zero, a buffer is too
// short for its picture, the stride is shorter than a row, or the bit depth
// is neither 24 nor 32. Padding bytes at the end of rows are left as they are.
void convert_picture(std::span<const std::uint8_t> rgba, std::uint32_t source_width,
                     std::uint32_t source_height, const OutputPicture& output);

// Draws the placeholder bars (rows counted in buffer order) into the output;
// row padding is not written.
void draw_placeholder(const OutputPicture& output);

// The last placeholder drawn, redrawn only when the output geometry changes
// and emptied whenever a live picture has been delivered.
class PlaceholderCache {
 public:
  // Copies the placeholder for the output's geometry into its buffer.
  void fill(const OutputPicture& output);
  void clear();
  bool empty() const { return picture_.empty(); }

 private:
  std::vector<std::uint8_t> picture_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint16_t bits_per_pixel_ = 0;
};

// Row kernels of the same-size 32-bit path, exposed so that tests can hold
// the vector form to the scalar one byte for byte.
namespace row_kernels {
void rgba_to_bgrx_scalar(const std::uint8_t* rgba, std::uint8_t* bgrx, std::size_t pixels);
// Only callable when avx2_available() is true.
void rgba_to_bgrx_avx2(const std::uint8_t* rgba, std::uint8_t* bgrx, std::size_t pixels);
bool avx2_available();
}  // namespace row_kernels

}  // namespace quillonex::camera
