// The sixteen rotation x mirror cases reduce to eight: both mirrors are a
// half turn, and a vertical mirror is a horizontal mirror plus a half turn.
// Of those eight, the upright and half-turn cases move whole rows (a block
// copy, row copies, or rows reversed with vector shuffles); the quarter
// turns are transposes of a re-pointed source, done in cache-sized tiles of
// 4 x 4 register transposes so that neither side strides through memory.
#include "desktop/orient.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillonex::desktop {
namespace {

constexpr std::size_t kPixelBytes = 4;
// A tile of 32 x 32 pixels is 4 KiB on each side: both stay in L1.
constexpr std::uint32_t kTile = 32;

inline void copy_pixel(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, kPixelBytes); }

// dst[x] = src[width - 1 - x] for one row.
void reverse_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= width; x += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (width - x - 4) * kPixelBytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * kPixelBytes), _mm_shuffle_epi32(four, 0x1B));
  }
#endif
  for (; x < width; ++x) copy_pixel(dst + x * kPixelBytes, src + (width - 1 - x) * kPixelBytes);
}

// The source seen as a matrix V of `rows` x `columns` pixels whose element
// (i, j) lives at origin + i * row_step + j * column_sign * 4 bytes. Mirrors
// and turns only change where V starts and which way it runs.
struct SourceMatrix {
  const std::uint8_t* origin;
  std::ptrdiff_t row_step;
  int column_sign;  // +1 or -1
  std::uint32_t rows;
  std::uint32_t columns;

  const std::uint8_t* at(std::uint32_t i, std::uint32_t j) const {
    return origin + static_cast<std::ptrdiff_t>(i) * row_step +
           static_cast<std::ptrdiff_t>(j) * column_sign * static_cast<std::ptrdiff_t>(kPixelBytes);
  }
};

// dst(j, i) = V(i, j) for one rectangle of V, one pixel at a time.
void transpose_scalar(const SourceMatrix& v, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t i_begin,
                      std::uint32_t i_end, std::uint32_t j_begin, std::uint32_t j_end) {
  for (std::uint32_t j = j_begin; j < j_end; ++j) {
    std::uint8_t* dst_row = dst + j * dst_stride;
    for (std::uint32_t i = i_begin; i < i_end; ++i) copy_pixel(dst_row + i * kPixelBytes, v.at(i, j));
  }
}

#if defined(__SSE2__)
// dst(j..j+3, i..i+3) = V(i..i+3, j..j+3)^T with four loads and four stores.
inline void transpose_block(const SourceMatrix& v, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t i,
                            std::uint32_t j) {
  // Load the four pixels of each row in memory order: V(., j..j+3) when the
  // columns run forwards, V(., j+3..j) when they run backwards.
  const std::uint32_t first_column = v.column_sign > 0 ? j : j + 3;
  __m128i row[4];
  for (int k = 0; k < 4; ++k) {
    row[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.at(i + k, first_column)));
  }
  const __m128i t0 = _mm_unpacklo_epi32(row[0], row[1]);
  const __m128i t1 = _mm_unpacklo_epi32(row[2], row[3]);
  const __m128i t2 = _mm_unpackhi_epi32(row[0], row[1]);
  const __m128i t3 = _mm_unpackhi_epi32(row[2], row[3]);
  const __m128i column[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                             _mm_unpackhi_epi64(t2, t3)};
  // column[m] holds memory column m of the four rows; backwards that is V column j+3-m.
  for (int m = 0; m < 4; ++m) {
    const std::uint32_t dst_row = v.column_sign > 0 ? j + m : j + 3 - m;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + dst_row * dst_stride + i * kPixelBytes), column[m]);
  }
}
#endif

// dst (V.columns rows x V.rows columns) = V transposed, tile by tile.
void transpose_tiled(const SourceMatrix& v, std::uint8_t* dst) {
  const std::size_t dst_stride = std::size_t{v.rows} * kPixelBytes;
#if defined(__SSE2__)
  const std::uint32_t rows4 = v.rows & ~3u;
  const std::uint32_t columns4 = v.columns & ~3u;
  for (std::uint32_t j0 = 0; j0 < columns4; j0 += kTile) {
    const std::uint32_t j_end = std::min(j0 + kTile, columns4);
    for (std::uint32_t i0 = 0; i0 < rows4; i0 += kTile) {
      const std::uint32_t i_end = std::min(i0 + kTile, rows4);
      for (std::uint32_t j = j0; j < j_end; j += 4) {
        for (std::uint32_t i = i0; i < i_end; i += 4) transpose_block(v, dst, dst_stride, i, j);
      }
    }
  }
  // The right and bottom edges that do not fill a 4 x 4 block.
  transpose_scalar(v, dst, dst_stride, rows4, v.rows, 0, v.columns);
  transpose_scalar(v, dst, dst_stride, 0, rows4, columns4, v.columns);
#else
  for (std::uint32_t j0 = 0; j0 < v.columns; j0 += kTile) {
    for (std::uint32_t i0 = 0; i0 < v.rows; i0 += kTile) {
      transpose_scalar(v, dst, dst_stride, i0, std::min(i0 + kTile, v.rows), j0, std::min(j0 + kTile, v.columns));
    }
  }
#endif
}

}  // namespace

unsigned quarter_turns(std::uint16_t rotation_deg) {
  const unsigned degrees = rotation_deg % 360u;
  return degrees % 90u == 0 ? degrees / 90u : 0u;
}

PictureSize oriented_size(std::uint32_t width, std::uint32_t height, std::uint16_t rotation_deg) {
  if (quarter_turns(rotation_deg) % 2 == 1) return {height, width};
  return {width, height};
}

bool orient(std::span<const std::uint8_t> source, std::uint32_t source_width, std::uint32_t source_height,
            std::uint16_t rotation_deg, bool mirror_horizontal, bool mirror_vertical,
            std::span<std::uint8_t> destination) {
  const std::size_t width = source_width;
  const std::size_t height = source_height;
  const std::size_t picture_bytes = width * height * kPixelBytes;
  if (picture_bytes == 0 || source.size() < picture_bytes || destination.size() < picture_bytes) return false;

  unsigned turns = quarter_turns(rotation_deg);
  bool mirror = mirror_horizontal;
  if (mirror_vertical) {
    // Vertical mirror = horizontal mirror + half turn; both mirrors = half turn.
    turns = (turns + 2) % 4;
    mirror = !mirror_horizontal;
  }

  const std::uint8_t* src = source.data();
  std::uint8_t* dst = destination.data();
  const std::size_t row_bytes = width * kPixelBytes;
  const auto src_row = [&](std::size_t y) { return src + y * row_bytes; };
  const auto dst_row = [&](std::size_t y) { return dst + y * row_bytes; };
  const auto last = [](std::size_t n) { return n - 1; };

  switch (turns) {
    case 0:
      if (!mirror) {
        std::memcpy(dst, src, picture_bytes);
      } else {
        for (std::size_t y = 0; y < height; ++y) reverse_row(src_row(y), dst_row(y), source_width);
      }
      return true;
    case 2:
      for (std::size_t y = 0; y < height; ++y) {
        if (mirror) {
          std::memcpy(dst_row(y), src_row(last(height) - y), row_bytes);
        } else {
          reverse_row(src_row(last(height) - y), dst_row(y), source_width);
        }
      }
      return true;
    default:
      break;
  }

  // Quarter turns: destination (r, c) = V(c, r) with V chosen per case.
  const auto row_step = static_cast<std::ptrdiff_t>(row_bytes);
  SourceMatrix v{src, row_step, +1, source_height, source_width};
  if (turns == 1) {
    // 90: (H-1-c, r); with the mirror (H-1-c, W-1-r).
    v.origin = src_row(last(height)) + (mirror ? last(width) * kPixelBytes : 0);
    v.row_step = -row_step;
    v.column_sign = mirror ? -1 : +1;
  } else {
    // 270: (c, W-1-r); with the mirror (c, r), a plain transpose.
    v.origin = src + (mirror ? 0 : last(width) * kPixelBytes);
    v.column_sign = mirror ? +1 : -1;
  }
  transpose_tiled(v, dst);
  return true;
}

}  // namespace quillonex::desktop
