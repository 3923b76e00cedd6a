// DecodedPicture: what the decoder chain hands the receive path for one
// payload: either an RGBA picture (DecodedFrame, from decoders that convert
// themselves) or the decoder's own 4:2:0 planes (YuvFrame), which the
// receiver converts straight into their destination.
//
// Move-only; owns what it holds (see DecodedFrame and YuvFrame). Used on the
// session task's thread; dropping it returns or releases the picture memory.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "desktop/decode/decoded_frame.h"
#include "desktop/decode/yuv_frame.h"

namespace quillonex::desktop {

class DecodedPicture {
 public:
  explicit DecodedPicture(DecodedFrame frame) : content_(std::move(frame)) {}
  explicit DecodedPicture(YuvFrame frame) : content_(std::move(frame)) {}

  std::uint32_t width() const;
  std::uint32_t height() const;
  std::string_view decoder_label() const;

  // The RGBA picture, or null when the picture is still in planes.
  const DecodedFrame* rgba() const { return std::get_if<DecodedFrame>(&content_); }
  // The planes, or null when the picture is RGBA already.
  const YuvFrame* planes() const { return std::get_if<YuvFrame>(&content_); }
  DecodedFrame* rgba() { return std::get_if<DecodedFrame>(&content_); }

  void set_decoder_label(std::string_view label);

  // Writes the RGBA picture (width * height * 4 bytes) into `rgba`.
  void write_rgba(std::uint8_t* rgba) const;

 private:
  std::variant<DecodedFrame, YuvFrame> content_;
};

}  // namespace quillonex::desktop
