/*
 * Settles which NV12 type a decoder transform outputs and works out the picture geometry that
 * follows. The type is found, then set on the transform, and then its attributes are laid over a
 * copy of the caller's geometry, with the stream info asked last. Failing to find or set a type
 * ends the call with an error, while a missing attribute just keeps the value held before.
 */
#include "desktop/decode/mf/output_type.h"

#include <algorithm>
#include <cstdlib>

#include "desktop/decode/mf/com_ptr.h"

namespace quillonex::desktop::mf {
namespace {

Result<ComPtr<IMFMediaType>, NegotiationError> first_nv12_type(IMFTransform& transform) {
  for (DWORD index = 0; index < kMaxOutputTypes; ++index) {
    ComPtr<IMFMediaType> type;
    const HRESULT result = transform.GetOutputAvailableType(0, index, type.put());
    if (FAILED(result) || !type) {
      // Only a refusal at index 0 can mean that the transform has no types yet; at a later index
      // some types were already offered and none was NV12.
      const bool not_ready = index == 0 && result == MF_E_TRANSFORM_TYPE_NOT_SET;
      return unexpected(NegotiationError{E_FAIL, "no NV12 output type: " + hresult_text(result), not_ready});
    }
    GUID subtype{};
    if (SUCCEEDED(type->GetGUID(kSubtype, &subtype)) && subtype == kVideoFormatNv12) return type;
  }
  return unexpected(NegotiationError{E_FAIL, "no NV12 output type among the first 32", false});
}

// The display area of the type, from the minimum display aperture or else the
// geometric aperture; nothing when neither has a positive area.
std::optional<SIZE> display_area(IMFMediaType& type) {
  for (const GUID& key : {kMinimumDisplayAperture, kGeometricAperture}) {
    MFVideoArea area{};
    UINT32 size = 0;
    if (SUCCEEDED(type.GetBlob(key, reinterpret_cast<UINT8*>(&area), sizeof area, &size)) && size >= sizeof area) {
      if (area.Area.cx > 0 && area.Area.cy > 0) return area.Area;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void read_type_geometry(IMFMediaType& type, Nv12Geometry& geometry) {
  UINT64 frame_size = 0;
  if (SUCCEEDED(type.GetUINT64(kFrameSize, &frame_size))) {
    const auto width = static_cast<std::uint32_t>(frame_size >> 32);
    const auto height = static_cast<std::uint32_t>(frame_size & 0xFFFFFFFFu);
    if (width != 0 && height != 0) {
      // The frame size packs the width in the high 32 bits: 0x0000078000000440 gives 1920 x 1088.
      // Stride and plane height start from it too, so values of the previous stream do not linger.
      geometry.width = geometry.stride = width;
      geometry.height = geometry.plane_height = height;
    }
  }
  geometry.aperture_given = false;
  if (const auto area = display_area(type)) {
    geometry.width = std::min(geometry.width, static_cast<std::uint32_t>(area->cx));
    // Only the shown height shrinks. With 1088 coded rows and an aperture of 1080, plane_height
    // stays 1088, which is where the chroma plane starts.
    geometry.height = std::min(geometry.plane_height, static_cast<std::uint32_t>(area->cy));
    geometry.aperture_given = true;
  }
  UINT32 stride_bits = 0;
  if (SUCCEEDED(type.GetUINT32(kDefaultStride, &stride_bits))) {
    // A negative stride stands for a bottom-up layout; its magnitude is the row pitch.
    const std::int64_t magnitude = std::llabs(std::int64_t{static_cast<INT32>(stride_bits)});
    // 0xFFFFF880 reads as -1920 and gives 1920. A magnitude below the shown width cannot hold a
    // row, so the earlier stride stays.
    if (magnitude >= geometry.width) geometry.stride = static_cast<std::uint32_t>(magnitude);
  }
}

}  // namespace

Result<Nv12Geometry, NegotiationError> negotiate_nv12_output(IMFTransform& transform, const Nv12Geometry& current) {
  auto type = first_nv12_type(transform);
  if (!type) return unexpected(std::move(type.error()));
  if (const HRESULT result = transform.SetOutputType(0, type->get(), 0); FAILED(result)) {
    return unexpected(NegotiationError{result, "NV12 output type refused: " + hresult_text(result), false});
  }
  Nv12Geometry geometry = current;
  read_type_geometry(**type, geometry);
  MFT_OUTPUT_STREAM_INFO info{};
  if (SUCCEEDED(transform.GetOutputStreamInfo(0, &info))) {
    geometry.provides_samples = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
    if (info.cbSize != 0) geometry.size_hint = info.cbSize;
  }
  return geometry;
}

}  // namespace quillonex::desktop::mf
