#include "vcam/media_type.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quillonex::vcam {

namespace {

const GUID& subtype_guid(PixelFormat format) {
  return format == PixelFormat::Rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
}

LONG saturated_bits_per_second(std::uint32_t image_bytes, std::uint64_t frames_per_second) {
  const std::uint64_t bits = std::uint64_t{image_bytes} * 8 * frames_per_second;
  return static_cast<LONG>(std::min<std::uint64_t>(bits, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

HRESULT fill_media_type(const VideoFormat& format, AM_MEDIA_TYPE& type) {
  type = AM_MEDIA_TYPE{};
  auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (info == nullptr) return E_OUTOFMEMORY;
  std::memset(info, 0, sizeof(VIDEOINFOHEADER));
  static_assert(sizeof(VIDEOINFOHEADER) == kVideoInfoHeaderSize);

  const std::uint32_t size = image_size(format);
  info->rcSource = RECT{0, 0, format.width, format.height};
  info->rcTarget = info->rcSource;
  info->dwBitRate = bit_rate(format);
  info->dwBitErrorRate = 0;
  info->AvgTimePerFrame = frame_interval(format.fps);
  BITMAPINFOHEADER& bitmap = info->bmiHeader;
  bitmap.biSize = sizeof(BITMAPINFOHEADER);
  bitmap.biWidth = format.width;
  bitmap.biHeight = format.height;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = format.bits_per_pixel;
  bitmap.biCompression = BI_RGB;
  bitmap.biSizeImage = size;

  type.majortype = MEDIATYPE_Video;
  type.subtype = subtype_guid(format.subtype);
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = size;
  type.formattype = FORMAT_VideoInfo;
  type.pUnk = nullptr;
  type.cbFormat = sizeof(VIDEOINFOHEADER);
  type.pbFormat = reinterpret_cast<BYTE*>(info);
  return S_OK;
}

AM_MEDIA_TYPE* allocate_media_type(const VideoFormat& format) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (type == nullptr) return nullptr;
  if (FAILED(fill_media_type(format, *type))) {
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

void free_media_type_contents(AM_MEDIA_TYPE& type) {
  if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk != nullptr) type.pUnk->Release();
  type.pUnk = nullptr;
}

void delete_media_type(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  free_media_type_contents(*type);
  CoTaskMemFree(type);
}

ProposedMediaType describe_media_type(const AM_MEDIA_TYPE& type) {
  ProposedMediaType proposed;
  if (IsEqualGUID(type.majortype, GUID_NULL)) proposed.major = MajorTypeKind::Null;
  else if (IsEqualGUID(type.majortype, MEDIATYPE_Video)) proposed.major = MajorTypeKind::Video;
  else proposed.major = MajorTypeKind::Other;

  if (IsEqualGUID(type.subtype, GUID_NULL)) proposed.subtype = SubtypeKind::Null;
  else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB32)) proposed.subtype = SubtypeKind::Rgb32;
  else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB24)) proposed.subtype = SubtypeKind::Rgb24;
  else proposed.subtype = SubtypeKind::Other;

  if (IsEqualGUID(type.formattype, GUID_NULL)) proposed.format = FormatKind::Null;
  else if (IsEqualGUID(type.formattype, FORMAT_VideoInfo)) proposed.format = FormatKind::VideoInfo;
  else proposed.format = FormatKind::Other;

  proposed.has_format_block = type.pbFormat != nullptr;
  proposed.format_block_bytes = type.cbFormat;
  // The block is read only when it is a VideoInfo block large enough for
  // the header; the caller's cbFormat is the only bound we have on it.
  if (proposed.has_format_block && proposed.format == FormatKind::VideoInfo &&
      type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER info;
    std::memcpy(&info, type.pbFormat, sizeof info);
    proposed.bi_width = info.bmiHeader.biWidth;
    proposed.bi_height = info.bmiHeader.biHeight;
    proposed.bi_bit_count = info.bmiHeader.biBitCount;
    proposed.avg_time_per_frame = info.AvgTimePerFrame;
  }
  return proposed;
}

std::optional<VideoFormat> parse_media_type(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return std::nullopt;
  return parse_media_type(describe_media_type(*type));
}

void fill_stream_caps(const VideoFormat& format, VIDEO_STREAM_CONFIG_CAPS& caps) {
  caps = VIDEO_STREAM_CONFIG_CAPS{};
  const std::uint32_t size = image_size(format);
  caps.guid = FORMAT_VideoInfo;
  caps.VideoStandard = 0;
  caps.InputSize = SIZE{format.width, format.height};
  caps.MinCroppingSize = SIZE{320, 240};
  caps.MaxCroppingSize = SIZE{3840, 3840};
  caps.CropGranularityX = 1;
  caps.CropGranularityY = 1;
  caps.CropAlignX = 0;
  caps.CropAlignY = 0;
  caps.MinOutputSize = SIZE{320, 240};
  caps.MaxOutputSize = SIZE{3840, 3840};
  caps.OutputGranularityX = 2;
  caps.OutputGranularityY = 2;
  caps.StretchTapsX = caps.StretchTapsY = 0;
  caps.ShrinkTapsX = caps.ShrinkTapsY = 0;
  caps.MinFrameInterval = 83'333;
  caps.MaxFrameInterval = 1'000'000;
  caps.MinBitsPerSecond = saturated_bits_per_second(size, 10);
  caps.MaxBitsPerSecond = saturated_bits_per_second(size, 120);
}

}  // namespace quillonex::vcam
