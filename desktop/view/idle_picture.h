// The idle picture: a near-black sky over two dark-red waves with softly
// glowing crests, shown while there is no live picture (the window uploads
// it once as the texture "harbinova-idle-wave"). 960 x 540 RGBA, opaque.
//
// Computed once at window creation on the window thread; the result owns its
// pixels.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace quillonex::desktop::view {

inline constexpr std::uint32_t kIdleWidth = 960;
inline constexpr std::uint32_t kIdleHeight = 540;

struct RgbaImage {
  ByteVector pixels;  // width x height x 4, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

RgbaImage make_idle_picture();

}  // namespace quillonex::desktop::view
