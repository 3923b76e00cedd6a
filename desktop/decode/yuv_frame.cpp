#include "desktop/decode/yuv_frame.h"

#include <algorithm>

namespace quillonex::desktop {

void YuvFrame::convert_rows(std::uint32_t first_row, std::uint32_t row_count, std::uint8_t* rgba) const {
  if (first_row % 2 != 0 || first_row >= planes_.height) return;
  // The rows as a picture of their own: the converters work on row pairs that
  // share a chroma row, so an even first row keeps every pair intact.
  Yuv420Picture band = planes_;
  band.y += planes_.y_stride * static_cast<std::ptrdiff_t>(first_row);
  const std::ptrdiff_t chroma_offset = planes_.chroma_stride * static_cast<std::ptrdiff_t>(first_row / 2);
  band.u += chroma_offset;
  band.v += chroma_offset;
  band.height = std::min(row_count, planes_.height - first_row);
  if (formula_ == YuvFormula::kBt601) {
    convert_bt601_to_rgba(band, rgba);
  } else {
    convert_openh264_to_rgba(band, rgba);
  }
}

}  // namespace quillonex::desktop
