// The picture formats the camera node offers and how an RGBA picture (as the
// receiver publishes it) becomes each of them, through libyuv's kernels.
//
// Layouts are tight, planes one after another in one block, the way
// browsers' WebRTC capture reads a single-block picture (it insists on that
// exact size):
//   I420  Y (stride w), U (stride ceil(w/2), ceil(h/2) rows), V (same)
//   NV12  Y (stride w), UV interleaved (stride 2*ceil(w/2), ceil(h/2) rows)
//   BGRx  one plane, stride w*4, bytes B G R x
//   RGBx  one plane, stride w*4, bytes R G B x (the RGBA bytes themselves)
// GStreamer reads the same block with rows padded to 4 bytes, which agrees
// only when the width is a multiple of 8. So the YUV frames are 8-aligned:
// a picture of another width (a 540 wide portrait, say) gets black columns
// on its right up to the next multiple of 8, and both read it alike.
// YUV is BT.601 with limited range (16..235), the usual camera encoding.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "desktop/publish/orient.h"

namespace quillonex::desktop::pipewire {

enum class PictureFormat : std::uint8_t { kI420, kNV12, kBGRx, kRGBx };

std::string_view format_name(PictureFormat format);

// The frame a picture of `picture` size becomes in `format` (the size the
// node offers for that format).
PictureSize frame_size(PictureFormat format, PictureSize picture);

struct PictureLayout {
  std::uint32_t stride = 0;  // bytes per row of the first plane
  std::size_t bytes = 0;     // the whole picture
};
PictureLayout layout_of(PictureFormat format, std::uint32_t width, std::uint32_t height);

// Writes `picture` in `format` into `out` as a frame_size() frame; false
// (nothing written) when a size is zero or either buffer is shorter than
// its picture.
bool convert_rgba(const RgbaView& picture, PictureFormat format, std::span<std::uint8_t> out);

}  // namespace quillonex::desktop::pipewire
