#include "desktop/decode/mjpeg_decoder.h"

#include <limits>

#include <turbojpeg.h>

#include "protocol/media_payload.h"

namespace quillonex::desktop {

MjpegDecoder::MjpegDecoder() = default;

MjpegDecoder::~MjpegDecoder() {
  if (handle_ != nullptr) tjDestroy(handle_);
}

std::optional<DecodedFrame> MjpegDecoder::decode(std::span<const std::uint8_t> jpeg) {
  if (jpeg.empty() || jpeg.size() > std::numeric_limits<unsigned long>::max()) return std::nullopt;
  if (handle_ == nullptr) handle_ = tjInitDecompress();
  if (handle_ == nullptr) return std::nullopt;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxPictureDimension ||
      static_cast<std::uint32_t>(height) > kMaxPictureDimension) {
    return std::nullopt;
  }
  ByteVector pixels(std::size_t(width) * std::size_t(height) * 4);
  // A warning (a truncated or corrupt image) counts as a failure: the rest of
  // such a picture would be filled with grey, which the user should not see.
  if (tjDecompress2(handle_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels.data(), width, 0, height,
                    TJPF_RGBA, TJFLAG_STOPONWARNING) != 0) {
    return std::nullopt;
  }
  return DecodedFrame(std::move(pixels), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

}  // namespace quillonex::desktop
