/*
 * Answers for a picture held either as finished RGBA or as planes, by visiting the variant, so
 * callers need not ask which form it is in.
 */
#include "desktop/decode/decoded_picture.h"

#include <cstring>
#include <type_traits>

namespace quillonex::desktop {

std::uint32_t DecodedPicture::width() const {
  return std::visit([](const auto& frame) -> std::uint32_t {
    // DecodedFrame has size fields where YuvFrame has methods, so the choice must be made at
    // compile time.
    if constexpr (std::is_same_v<std::decay_t<decltype(frame)>, DecodedFrame>) {
      return frame.width;
    } else {
      return frame.width();
    }
  }, content_);
}

std::uint32_t DecodedPicture::height() const {
  return std::visit([](const auto& frame) -> std::uint32_t {
    if constexpr (std::is_same_v<std::decay_t<decltype(frame)>, DecodedFrame>) {
      return frame.height;
    } else {
      return frame.height();
    }
  }, content_);
}

std::string_view DecodedPicture::decoder_label() const {
  return std::visit([](const auto& frame) { return frame.decoder_label; }, content_);
}

void DecodedPicture::set_decoder_label(std::string_view label) {
  std::visit([&](auto& frame) { frame.decoder_label = label; }, content_);
}

void DecodedPicture::write_rgba(std::uint8_t* rgba) const {
  if (const YuvFrame* yuv = planes()) {
    yuv->convert(rgba);
    return;
  }
  const DecodedFrame& frame = std::get<DecodedFrame>(content_);
  // The size_t operand comes first so that the product is not computed in 32 bits, where 32768 x
  // 32768 x 4 would wrap to 0.
  std::memcpy(rgba, frame.pixels.data(), std::size_t{frame.width} * frame.height * 4);
}

}  // namespace quillonex::desktop
