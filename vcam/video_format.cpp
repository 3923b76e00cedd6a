#include "vcam/video_format.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "camera/pixel_convert.h"

namespace quillonex::vcam {

std::uint32_t image_size(const VideoFormat& format) {
  const auto width = static_cast<std::uint32_t>(std::abs(format.width));
  const auto height = static_cast<std::uint32_t>(std::abs(format.height));
  return camera::row_bytes(width, format.bits_per_pixel) * height;
}

std::int64_t frame_interval(std::uint32_t fps) {
  return kHundredNanosecondsPerSecond / std::max<std::uint32_t>(fps, 1);
}

std::uint32_t bit_rate(const VideoFormat& format) {
  const std::uint64_t rate = std::uint64_t{image_size(format)} * format.fps * 8;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(rate, std::numeric_limits<std::uint32_t>::max()));
}

bool same_listing(const VideoFormat& a, const VideoFormat& b) {
  return a.subtype == b.subtype && a.width == b.width && a.height == b.height && a.fps == b.fps;
}

std::vector<VideoFormat> offered_formats(const VideoFormat& current) {
  std::vector<VideoFormat> formats;
  formats.reserve(kCapabilityTable.size() + 1);
  formats.push_back(current);
  for (const VideoFormat& entry : kCapabilityTable) {
    if (!same_listing(entry, current)) formats.push_back(entry);
  }
  return formats;
}

namespace {

VideoFormat default_for(SubtypeKind subtype) {
  if (subtype == SubtypeKind::Rgb24) {
    return {PixelFormat::Rgb24, kDefaultFormat.width, kDefaultFormat.height, kDefaultFormat.fps, 24};
  }
  return kDefaultFormat;
}

std::uint32_t fps_from_interval(std::int64_t avg_time_per_frame) {
  if (avg_time_per_frame <= 0) return 30;
  const std::int64_t rate = kHundredNanosecondsPerSecond / avg_time_per_frame;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(rate, 5, 120));
}

bool dimensions_fit(std::int32_t width, std::int32_t height) {
  // Compared in 64 bits so that INT32_MIN has a magnitude too.
  const std::int64_t height_magnitude = std::abs(std::int64_t{height});
  return width >= 1 && width <= kMaxDimension && height != 0 && height_magnitude <= kMaxDimension;
}

}  // namespace

std::optional<VideoFormat> parse_media_type(const ProposedMediaType& proposed) {
  if (proposed.major != MajorTypeKind::Video && proposed.major != MajorTypeKind::Null) return std::nullopt;
  if (proposed.subtype == SubtypeKind::Other) return std::nullopt;
  if (proposed.format == FormatKind::Null || !proposed.has_format_block) return default_for(proposed.subtype);
  if (proposed.format != FormatKind::VideoInfo || proposed.format_block_bytes < kVideoInfoHeaderSize) {
    return std::nullopt;
  }
  if (!dimensions_fit(proposed.bi_width, proposed.bi_height)) return std::nullopt;

  PixelFormat pixels = PixelFormat::Rgb32;
  if (proposed.subtype == SubtypeKind::Rgb24 ||
      (proposed.subtype == SubtypeKind::Null && proposed.bi_bit_count == 24)) {
    pixels = PixelFormat::Rgb24;
  }
  const std::uint16_t bits = pixels == PixelFormat::Rgb24 ? 24 : 32;
  if (proposed.bi_bit_count != 0 && proposed.bi_bit_count != bits) return std::nullopt;

  return VideoFormat{pixels, proposed.bi_width, proposed.bi_height,
                     fps_from_interval(proposed.avg_time_per_frame), bits};
}

}  // namespace quillonex::vcam
