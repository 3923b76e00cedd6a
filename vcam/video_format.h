// The virtual camera's output formats: the format record negotiated on the
// capture pin, the fixed capability table, and the rules that turn a proposed
// media type into a format record.
//
// Portable (no Windows types) so that the rules are unit-tested natively; the
// DLL translates AM_MEDIA_TYPE to and from these plain values
// (vcam/media_type.h). Everything here is a value type or a pure function,
// safe to use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillonex::vcam {

enum class PixelFormat : std::uint8_t { Rgb32, Rgb24 };

struct VideoFormat {
  PixelFormat subtype = PixelFormat::Rgb32;
  std::int32_t width = 1920;
  // Positive: rows stored bottom-up; negative: top-down.
  std::int32_t height = 1080;
  std::uint32_t fps = 60;
  std::uint16_t bits_per_pixel = 32;

  bool operator==(const VideoFormat&) const = default;
};

inline constexpr std::int32_t kMaxDimension = 3840;
inline constexpr std::int64_t kHundredNanosecondsPerSecond = 10'000'000;

inline constexpr VideoFormat kDefaultFormat{PixelFormat::Rgb32, 1920, 1080, 60, 32};

inline constexpr std::array<VideoFormat, 15> kCapabilityTable{{
    {PixelFormat::Rgb32, 1920, 1080, 60, 32},
    {PixelFormat::Rgb32, 1920, 1080, 120, 32},
    {PixelFormat::Rgb32, 1920, 1080, 30, 32},
    {PixelFormat::Rgb24, 1920, 1080, 30, 24},
    {PixelFormat::Rgb32, 1280, 720, 120, 32},
    {PixelFormat::Rgb32, 1280, 720, 60, 32},
    {PixelFormat::Rgb32, 1280, 720, 30, 32},
    {PixelFormat::Rgb24, 1280, 720, 30, 24},
    {PixelFormat::Rgb32, 3840, 2160, 30, 32},
    {PixelFormat::Rgb32, 640, 480, 30, 32},
    {PixelFormat::Rgb24, 640, 480, 30, 24},
    {PixelFormat::Rgb32, 1080, 1920, 60, 32},
    {PixelFormat::Rgb32, 1080, 1920, 30, 32},
    {PixelFormat::Rgb32, 720, 1280, 60, 32},
    {PixelFormat::Rgb32, 720, 1280, 30, 32},
}};

std::uint32_t image_size(const VideoFormat& format);
// Sample duration in 100-ns units: 10,000,000 / max(fps, 1).
std::int64_t frame_interval(std::uint32_t fps);
// image size × fps × 8, saturated at 0xFFFFFFFF.
std::uint32_t bit_rate(const VideoFormat& format);

// Two formats are listed separately when subtype, size or rate differ.
bool same_listing(const VideoFormat& a, const VideoFormat& b);
// The current format, then every table entry that differs from it (at most
// 16 entries): the order of EnumMediaTypes and of Connect's candidates.
std::vector<VideoFormat> offered_formats(const VideoFormat& current);

// A proposed media type reduced to what the parsing rules look at. The DLL
// fills it from AM_MEDIA_TYPE; the VIDEOINFOHEADER fields are read only when
// the format block is a VideoInfo block of at least 88 bytes.
enum class MajorTypeKind : std::uint8_t { Null, Video, Other };
enum class SubtypeKind : std::uint8_t { Null, Rgb32, Rgb24, Other };
enum class FormatKind : std::uint8_t { Null, VideoInfo, Other };

inline constexpr std::uint32_t kVideoInfoHeaderSize = 88;

struct ProposedMediaType {
  MajorTypeKind major = MajorTypeKind::Null;
  SubtypeKind subtype = SubtypeKind::Null;
  FormatKind format = FormatKind::Null;
  bool has_format_block = false;
  std::uint32_t format_block_bytes = 0;
  std::int32_t bi_width = 0;
  std::int32_t bi_height = 0;
  std::uint16_t bi_bit_count = 0;
  std::int64_t avg_time_per_frame = 0;
};

// The accepted format, or nothing when the type is refused.
std::optional<VideoFormat> parse_media_type(const ProposedMediaType& proposed);

}  // namespace quillonex::vcam
