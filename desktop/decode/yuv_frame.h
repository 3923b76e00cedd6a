// YuvFrame: a decoded picture still in its decoder's own 4:2:0 memory, not yet
// converted to RGBA. The receive path converts it straight into its final
// place (the free slot of the shared frame section), so the common case costs
// one pass over the picture instead of a conversion plus a full-size copy.
//
// Ownership: the frame holds a PlaneKeeper that keeps the plane memory alive
// (a reference on the decoder's picture buffer); the planes stay valid until
// the frame is dropped, whatever the decoder does meanwhile. Move-only; used
// on the session task's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "desktop/decode/yuv_to_rgba.h"

namespace quillonex::desktop {

// Which of the two conversion formulas of yuv_to_rgba.h the picture is bound to.
enum class YuvFormula { kBt601, kOpenH264 };

// Whatever keeps a decoder's plane memory alive; released by its destructor.
class PlaneKeeper {
 public:
  virtual ~PlaneKeeper() = default;
};

class YuvFrame {
 public:
  YuvFrame(Yuv420Picture planes, YuvFormula formula, std::unique_ptr<PlaneKeeper> keeper)
      : planes_(planes), formula_(formula), keeper_(std::move(keeper)) {}

  std::uint32_t width() const { return planes_.width; }
  std::uint32_t height() const { return planes_.height; }
  const Yuv420Picture& planes() const { return planes_; }
  YuvFormula formula() const { return formula_; }

  // Converts the whole picture into `rgba` (width * height * 4 bytes), exactly
  // as the formula's converter does.
  void convert(std::uint8_t* rgba) const { convert_rows(0, planes_.height, rgba); }
  // Converts `row_count` rows from `first_row` (even, so that chroma rows line
  // up) into `rgba`, which receives row_count * width * 4 bytes. The rows come
  // out as they would from a whole-picture conversion.
  void convert_rows(std::uint32_t first_row, std::uint32_t row_count, std::uint8_t* rgba) const;

  // Name of the decoder that produced the picture; always a static text.
  std::string_view decoder_label;

 private:
  Yuv420Picture planes_;
  YuvFormula formula_;
  std::unique_ptr<PlaneKeeper> keeper_;
};

}  // namespace quillonex::desktop
