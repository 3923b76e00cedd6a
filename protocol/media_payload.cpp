/*
 * Packs and unpacks the video flag bits and the raw RGBA payload, which is a little-endian width
 * and height followed by 4 bytes per pixel. Reading checks the sizes; the view it returns is built
 * on a subspan of the payload, which must outlive it.
 */
#include "protocol/media_payload.h"

#include <cassert>

#include "base/endian.h"

namespace quillonex {

// Flags 0x000D masked with 0x001C leave 0x000C, which shifts down to 3, RawRgba. Zero and the
// unassigned values 4 to 7 read as H264.
VideoCodec video_codec_from_flags(std::uint16_t flags) {
  switch ((flags & VIDEO_CODEC_MASK) >> VIDEO_CODEC_SHIFT) {
    case 1:
      return VideoCodec::Hevc;
    case 2:
      return VideoCodec::Mjpeg;
    case 3:
      return VideoCodec::RawRgba;
    default:
      return VideoCodec::H264;
  }
}

std::uint16_t video_frame_flags(VideoCodec codec, bool keyframe, bool codec_config) {
  auto flags = static_cast<std::uint16_t>(static_cast<unsigned>(codec) << VIDEO_CODEC_SHIFT);
  if (keyframe) flags |= FLAG_KEYFRAME;
  if (codec_config) flags |= FLAG_CODEC_CONFIG;
  return flags;
}

std::optional<RawRgbaView> read_raw_rgba(std::span<const std::uint8_t> payload) {
  if (payload.size() < kRawRgbaHeaderSize) return std::nullopt;
  const std::uint32_t width = load_le<std::uint32_t>(payload.data());
  const std::uint32_t height = load_le<std::uint32_t>(payload.data() + 4);
  // The sides are checked before any product is formed; with both at most
  // 8192 the byte count fits comfortably in 64 bits (and in size_t).
  if (width == 0 || height == 0 || width > kMaxPictureDimension || height > kMaxPictureDimension) {
    return std::nullopt;
  }
  const std::uint64_t pixel_bytes = std::uint64_t{width} * height * 4;
  // The header check above keeps this subtraction from wrapping. Bytes after the pixels are left
  // out of the view.
  if (payload.size() - kRawRgbaHeaderSize < pixel_bytes) return std::nullopt;
  return RawRgbaView{width, height, payload.subspan(kRawRgbaHeaderSize, static_cast<std::size_t>(pixel_bytes))};
}

ByteVector make_raw_rgba_payload(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  // Not checked when NDEBUG is defined, so callers must pass matching sizes: 24 bytes for 3 by 2.
  assert(rgba.size() == std::uint64_t{width} * height * 4);
  ByteVector payload;
  payload.reserve(kRawRgbaHeaderSize + rgba.size());
  append_le<std::uint32_t>(payload, width);
  append_le<std::uint32_t>(payload, height);
  payload.insert(payload.end(), rgba.begin(), rgba.end());
  return payload;
}

}  // namespace quillonex
