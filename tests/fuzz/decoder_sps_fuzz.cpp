// Feeds arbitrary bytes to the readers of H.264 and HEVC sequence parameter
// sets and to the stream checks built on them. They read at most the bytes
// given; a stream they pass must not announce a side above 8192, and a
// visible size they read is never empty.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "desktop/decode/decoder_stream_limits.h"

using namespace quillonex;
using namespace quillonex::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span input(data, size);
  for (const auto& size_of : {h264_sps_picture_size, hevc_sps_picture_size}) {
    if (const auto announced = size_of(input); announced && size >= 1) {
      const std::uint8_t start_code[] = {0, 0, 1};
      std::vector<std::uint8_t> stream(start_code, start_code + 3);
      stream.insert(stream.end(), input.begin(), input.end());
      const VideoCodec codec = size_of == h264_sps_picture_size ? VideoCodec::H264 : VideoCodec::Hevc;
      const bool too_large = announced->width > kMaxPictureDimension || announced->height > kMaxPictureDimension;
      // Inside a stream a unit ends at the next start code (which a real unit
      // never contains) and loses trailing zeros, so only units free of zero
      // pairs must be judged the same way there.
      const bool zero_pair = std::adjacent_find(input.begin(), input.end(), [](auto a, auto b) {
                               return a == 0 && b == 0;
                             }) != input.end();
      if (!zero_pair && input.back() != 0 && too_large && coded_stream_within_limits(codec, stream)) std::abort();
    }
  }
  (void)coded_stream_within_limits(VideoCodec::H264, input);
  (void)coded_stream_within_limits(VideoCodec::Hevc, input);
  (void)contains_coded_slice(VideoCodec::H264, input);
  for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::Hevc}) {
    // A cropping window that would leave nothing visible is not taken.
    const auto visible = visible_picture_size(codec, input);
    if (visible && (visible->width == 0 || visible->height == 0)) std::abort();
  }
  return 0;
}
