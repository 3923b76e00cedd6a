// Row converters shared by the scalar and AVX2 forms of yuv_to_rgba: the
// AVX2 kernels hand the last width % 16 pixels of each row to these.
// Internal to the decoder module.
#pragma once

#include <cstdint>

#include "desktop/decode/yuv_to_rgba.h"

namespace quillonex::desktop::detail {

// Converts pixels [first_column, width) of `row` into `rgba_row` (the row's first pixel).
void bt601_row_scalar(const Yuv420Picture& picture, std::uint32_t row, std::uint32_t first_column,
                      std::uint8_t* rgba_row);
void openh264_row_scalar(const Yuv420Picture& picture, std::uint32_t row, std::uint32_t first_column,
                         std::uint8_t* rgba_row);

}  // namespace quillonex::desktop::detail
