// Feeds arbitrary bytes to the decoder chain as MJPEG payloads. Beyond not
// crashing or allocating beyond the limits, a picture that comes out must be
// within 8192 x 8192 and hold exactly width * height * 4 bytes.
#include <cstdlib>

#include "desktop/decode/video_decoder.h"

using namespace quillonex;
using namespace quillonex::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VideoDecoderChain chain;
  const auto picture = chain.decode(VideoCodec::Mjpeg, std::span(data, size), false, true);
  if (!picture) return 0;
  if (picture->width == 0 || picture->height == 0 || picture->width > kMaxPictureDimension ||
      picture->height > kMaxPictureDimension ||
      picture->pixels.size() != std::size_t{picture->width} * picture->height * 4 || picture->decoder_label != kMjpegLabel) {
    std::abort();
  }
  return 0;
}
