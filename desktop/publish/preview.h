// The preview reduction: the window's copy of a published picture, at most
// 960 pixels on its longer side. Pictures up to 1920 are halved by a 2 x 2
// average; larger ones are sampled every f-th pixel (f = ceil(side / 960)).
// Reduced pictures are opaque (alpha 255); a picture already small enough is
// copied unchanged.
//
// Pure and thread-safe; the result owns its pixels.
#pragma once

#include <cstdint>

#include "desktop/publish/orient.h"
#include "base/bytes.h"

namespace quillonex::desktop {

inline constexpr std::uint32_t kPreviewMaxSide = 960;

// A preview picture: RGBA, rows top to bottom, at most 960 pixels on its longer side.
struct PreviewPicture {
  ByteVector pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size reduce_for_preview produces for a width x height source.
PictureSize preview_size(std::uint32_t width, std::uint32_t height);

// The preview picture of `source`; an empty picture when the source is empty
// or its pixel span is shorter than width x height x 4.
PreviewPicture reduce_for_preview(const RgbaView& source);

}  // namespace quillonex::desktop
