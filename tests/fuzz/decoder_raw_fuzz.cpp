// Feeds arbitrary bytes to the decoder chain as raw RGBA payloads. A picture
// that comes out must be exactly the pixels the payload carries after its
// 8-byte header, and never larger than 8192 x 8192.
#include <cstdlib>
#include <cstring>

#include "desktop/decode/video_decoder.h"

using namespace quillonex;
using namespace quillonex::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VideoDecoderChain chain;
  const auto picture = chain.decode(VideoCodec::RawRgba, std::span(data, size), false, true);
  if (!picture) return 0;
  const std::size_t pixel_bytes = std::size_t{picture->width} * picture->height * 4;
  if (picture->width > kMaxPictureDimension || picture->height > kMaxPictureDimension ||
      picture->pixels.size() != pixel_bytes || size < kRawRgbaHeaderSize + pixel_bytes ||
      std::memcmp(picture->pixels.data(), data + kRawRgbaHeaderSize, pixel_bytes) != 0) {
    std::abort();
  }
  return 0;
}
