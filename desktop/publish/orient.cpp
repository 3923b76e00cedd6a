// The sixteen rotation x mirror cases reduce to eight: both mirrors are a
// half turn, and a vertical mirror is a horizontal mirror plus a half turn.
// Of those eight, the upright and half-turn cases move whole rows (a block
// copy, row copies, or rows reversed with vector shuffles); the quarter
// turns are transposes of a re-pointed source, done in cache-sized tiles of
// 4 x 4 register transposes so that neither side strides through memory.
#include "desktop/publish/orient.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillonex::desktop {
namespace {

constexpr std::size_t kPixelBytes = 4;
constexpr std::size_t kCacheLine = 64;
// Quarter-turn tiles are tile_rows source rows by kBandColumns source
// columns: 16 rows make each destination row take whole 64-byte lines when
// its rows start on line boundaries, 32 rows when they start half-way.
// (Chosen by measurement, bench/frame_publish_bench.cpp.)
constexpr std::uint32_t kBandColumns = 512;
constexpr std::uint32_t kTileRowsAligned = 16;
constexpr std::uint32_t kTileRowsUnaligned = 32;

#if defined(__SSE2__)
// Reversed and turned pictures are written with streaming stores (around the
// cache, without reading the lines first) whenever every row can take
// 16-byte aligned stores: a published picture is megabytes that the next
// reader, another process, fetches from memory anyway, so caching it would
// only evict useful data.
bool can_stream(const std::uint8_t* dst, std::size_t row_bytes) {
  return reinterpret_cast<std::uintptr_t>(dst) % 16 == 0 && row_bytes % 16 == 0;
}
#endif

inline void copy_pixel(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, kPixelBytes); }

// dst[x] = src[width - 1 - x] for one row.
template <bool Stream>
void reverse_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= width; x += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (width - x - 4) * kPixelBytes));
    auto* to = reinterpret_cast<__m128i*>(dst + x * kPixelBytes);
    if constexpr (Stream) {
      _mm_stream_si128(to, _mm_shuffle_epi32(four, 0x1B));
    } else {
      _mm_storeu_si128(to, _mm_shuffle_epi32(four, 0x1B));
    }
  }
#endif
  for (; x < width; ++x) copy_pixel(dst + x * kPixelBytes, src + (width - 1 - x) * kPixelBytes);
}

// Reverses every row; `source_row_of(y)` gives the source row for destination row y.
template <class SourceRowOf>
void reverse_rows(std::uint8_t* dst, std::uint32_t width, std::uint32_t height, SourceRowOf source_row_of) {
  const std::size_t row_bytes = std::size_t{width} * kPixelBytes;
#if defined(__SSE2__)
  if (can_stream(dst, row_bytes)) {
    for (std::uint32_t y = 0; y < height; ++y) reverse_row<true>(source_row_of(y), dst + y * row_bytes, width);
    _mm_sfence();  // streaming stores are weakly ordered: finish them before the picture is published
    return;
  }
#endif
  for (std::uint32_t y = 0; y < height; ++y) reverse_row<false>(source_row_of(y), dst + y * row_bytes, width);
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
template <int ColumnSign, bool Stream>
inline void transpose_block(const SourceMatrix& v, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t i,
                            std::uint32_t j) {
  // Load the four pixels of each row in memory order: V(., j..j+3) when the
  // columns run forwards, V(., j+3..j) when they run backwards.
  const std::uint8_t* first = v.at(i, ColumnSign > 0 ? j : j + 3);
  const __m128i row0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
  const __m128i row1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + v.row_step));
  const __m128i row2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 2 * v.row_step));
  const __m128i row3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 3 * v.row_step));
  const __m128i t0 = _mm_unpacklo_epi32(row0, row1);
  const __m128i t1 = _mm_unpacklo_epi32(row2, row3);
  const __m128i t2 = _mm_unpackhi_epi32(row0, row1);
  const __m128i t3 = _mm_unpackhi_epi32(row2, row3);
  const __m128i column[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                             _mm_unpackhi_epi64(t2, t3)};
  // column[m] holds memory column m of the four rows; backwards that is V column j+3-m.
  std::uint8_t* out = dst + j * dst_stride + i * kPixelBytes;
  for (int m = 0; m < 4; ++m) {
    auto* to = reinterpret_cast<__m128i*>(out + (ColumnSign > 0 ? m : 3 - m) * dst_stride);
    if constexpr (Stream) {
      _mm_stream_si128(to, column[m]);
    } else {
      _mm_storeu_si128(to, column[m]);
    }
  }
}

// The whole 4-aligned part of V, in bands of kBandColumns V columns (the
// destination rows they become, written front to back) cut into tiles of
// tile_rows V rows, so that the source lines a tile loads are used up while
// they are in L1 and few pages are in play at once.
template <int ColumnSign, bool Stream>
void transpose_blocks(const SourceMatrix& v, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t rows4,
                      std::uint32_t columns4) {
  const std::uint32_t tile_rows = dst_stride % kCacheLine == 0 ? kTileRowsAligned : kTileRowsUnaligned;
  for (std::uint32_t j0 = 0; j0 < columns4; j0 += kBandColumns) {
    const std::uint32_t j_end = std::min(j0 + kBandColumns, columns4);
    for (std::uint32_t i0 = 0; i0 < rows4; i0 += tile_rows) {
      const std::uint32_t i_end = std::min(i0 + tile_rows, rows4);
      for (std::uint32_t j = j0; j < j_end; j += 4) {
        for (std::uint32_t i = i0; i < i_end; i += 4) transpose_block<ColumnSign, Stream>(v, dst, dst_stride, i, j);
      }
    }
  }
  // Streaming stores are weakly ordered: make them visible before the
  // caller publishes the picture.
  if constexpr (Stream) _mm_sfence();
}
#endif

// dst (V.columns rows x V.rows columns) = V transposed.
void transpose_tiled(const SourceMatrix& v, std::uint8_t* dst) {
  const std::size_t dst_stride = std::size_t{v.rows} * kPixelBytes;
#if defined(__SSE2__)
  const std::uint32_t rows4 = v.rows & ~3u;
  const std::uint32_t columns4 = v.columns & ~3u;
  const bool stream = can_stream(dst, dst_stride);
  if (v.column_sign > 0) {
    stream ? transpose_blocks<+1, true>(v, dst, dst_stride, rows4, columns4)
           : transpose_blocks<+1, false>(v, dst, dst_stride, rows4, columns4);
  } else {
    stream ? transpose_blocks<-1, true>(v, dst, dst_stride, rows4, columns4)
           : transpose_blocks<-1, false>(v, dst, dst_stride, rows4, columns4);
  }
  // The right and bottom edges that do not fill a 4 x 4 block.
  transpose_scalar(v, dst, dst_stride, rows4, v.rows, 0, v.columns);
  transpose_scalar(v, dst, dst_stride, 0, rows4, columns4, v.columns);
#else
  for (std::uint32_t j0 = 0; j0 < v.columns; j0 += kBandColumns) {
    for (std::uint32_t i0 = 0; i0 < v.rows; i0 += kTileRowsUnaligned) {
      transpose_scalar(v, dst, dst_stride, i0, std::min(i0 + kTileRowsUnaligned, v.rows), j0,
                       std::min(j0 + kBandColumns, v.columns));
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
        reverse_rows(dst, source_width, source_height, src_row);
      }
      return true;
    case 2:
      if (mirror) {
        for (std::size_t y = 0; y < height; ++y) std::memcpy(dst_row(y), src_row(last(height) - y), row_bytes);
      } else {
        reverse_rows(dst, source_width, source_height, [&](std::size_t y) { return src_row(last(height) - y); });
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
