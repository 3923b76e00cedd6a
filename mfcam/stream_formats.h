// The formats the Media Foundation camera's stream offers: NV12 first (what
// Media Foundation clients prefer), then RGB32, each at 1920 × 1080,
// 1280 × 720 and 640 × 480, 30 pictures a second, rows top to bottom.
//
// Values and pure functions, used from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "camera/com_base.h"
#include "mfcam/mf_headers.h"

namespace quillonex::mfcam {

using camera::ComPtr;

enum class SampleFormat : std::uint8_t { Nv12, Rgb32 };

struct StreamFormat {
  SampleFormat subtype = SampleFormat::Nv12;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;

  bool operator==(const StreamFormat&) const = default;
};

inline constexpr std::uint32_t kFramesPerSecond = 30;
// One picture's duration in 100-ns units.
inline constexpr std::int64_t kFrameDuration = 10'000'000 / kFramesPerSecond;

inline constexpr std::array<StreamFormat, 6> kStreamFormats{{
    {SampleFormat::Nv12, 1920, 1080},
    {SampleFormat::Nv12, 1280, 720},
    {SampleFormat::Nv12, 640, 480},
    {SampleFormat::Rgb32, 1920, 1080},
    {SampleFormat::Rgb32, 1280, 720},
    {SampleFormat::Rgb32, 640, 480},
}};

// Bytes per luma row (NV12) or pixel row (RGB32).
std::uint32_t stride_of(const StreamFormat& format);
std::uint32_t sample_bytes(const StreamFormat& format);
// The FourCC of a 2-D buffer for the format (the subtype's first field).
DWORD fourcc_of(const StreamFormat& format);

// A new media type describing `format`.
HRESULT create_media_type(const StreamFormat& format, ComPtr<IMFMediaType>& out);
// The offered format a media type names (subtype and frame size), if any.
std::optional<StreamFormat> format_of(IMFMediaType& type);

}  // namespace quillonex::mfcam
