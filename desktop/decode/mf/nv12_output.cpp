/*
 * Works out where the NV12 planes lie in an output buffer and converts the visible part to RGBA.
 * Plane offsets follow the allocated rows, while the picture size follows the visible ones.
 */
#include "desktop/decode/mf/nv12_output.h"

#include <algorithm>

#include "desktop/decode/yuv_to_rgba.h"

namespace quillonex::desktop::mf {
namespace {

// Rounds up, so an odd last luma row keeps its chroma: 1081 rows need 541.
std::uint64_t chroma_rows(std::uint64_t rows) { return (rows + 1) / 2; }

std::uint64_t chroma_plane_row(const Nv12Geometry& geometry) {
  // Chroma starts below the allocated luma rows, for instance at row 1088 for a 1080-row picture.
  return std::max(geometry.plane_height, geometry.height);
}

}  // namespace

Nv12Geometry shown_geometry(const Nv12Geometry& geometry, const std::optional<CodedPictureSize>& stream_visible) {
  Nv12Geometry shown = geometry;
  if (!geometry.aperture_given && stream_visible && stream_visible->width > 0 && stream_visible->height > 0) {
    // The minimum can only crop, so a stream size never reaches past the decoded picture.
    shown.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(shown.width, stream_visible->width));
    shown.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(shown.height, stream_visible->height));
  }
  return shown;
}

std::uint64_t nv12_buffer_bytes(const Nv12Geometry& geometry) {
  const std::uint64_t rows = chroma_plane_row(geometry);
  return std::uint64_t{geometry.stride} * (rows + chroma_rows(rows));
}

bool convert_nv12_output(const std::uint8_t* data, std::size_t length, const Nv12Geometry& geometry,
                         std::optional<DecodedFrame>& picture, const std::shared_ptr<FramePool>& pool) {
  if (geometry.width == 0 || geometry.height == 0 || geometry.stride < geometry.width) return false;
  const std::uint64_t luma_bytes = std::uint64_t{geometry.stride} * chroma_plane_row(geometry);
  // Only visible chroma rows are required: 1920x1080 in 1088 rows needs 2,088,960 + 1,036,800
  // bytes.
  const std::uint64_t needed = luma_bytes + std::uint64_t{geometry.stride} * chroma_rows(geometry.height);
  if (length < needed) return false;
  // A picture of the same size is overwritten in place.
  if (!picture || picture->width != geometry.width || picture->height != geometry.height) {
    picture = take_pooled_frame(pool, geometry.width, geometry.height);
  }
  const auto stride = static_cast<std::ptrdiff_t>(geometry.stride);
  convert_bt601_to_rgba(nv12_picture(data, stride, data + luma_bytes, stride, geometry.width, geometry.height),
                        picture->pixels.data());
  return true;
}

}  // namespace quillonex::desktop::mf
