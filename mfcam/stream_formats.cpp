#include "mfcam/stream_formats.h"

namespace quillonex::mfcam {

namespace {

const GUID& subtype_guid(SampleFormat subtype) {
  return subtype == SampleFormat::Nv12 ? MFVideoFormat_NV12 : MFVideoFormat_RGB32;
}

}  // namespace

std::uint32_t stride_of(const StreamFormat& format) {
  return format.subtype == SampleFormat::Nv12 ? format.width : format.width * 4;
}

std::uint32_t sample_bytes(const StreamFormat& format) {
  return format.subtype == SampleFormat::Nv12 ? format.width * format.height * 3 / 2
                                              : format.width * 4 * format.height;
}

DWORD fourcc_of(const StreamFormat& format) { return subtype_guid(format.subtype).Data1; }

HRESULT create_media_type(const StreamFormat& format, ComPtr<IMFMediaType>& out) {
  ComPtr<IMFMediaType> type;
  HRESULT result = MFCreateMediaType(type.put());
  if (FAILED(result)) return result;
  const auto set = [&](HRESULT step) {
    if (SUCCEEDED(result)) result = step;
  };
  set(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
  set(type->SetGUID(MF_MT_SUBTYPE, subtype_guid(format.subtype)));
  set(MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, format.width, format.height));
  set(MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, kFramesPerSecond, 1));
  set(MFSetAttributeRatio(type.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1));
  set(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
  set(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE));
  set(type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE));
  set(type->SetUINT32(MF_MT_SAMPLE_SIZE, sample_bytes(format)));
  // Positive: rows top to bottom, for RGB32 too (said, not left to defaults).
  set(type->SetUINT32(MF_MT_DEFAULT_STRIDE, stride_of(format)));
  set(type->SetUINT32(MF_MT_AVG_BITRATE, sample_bytes(format) * 8 * kFramesPerSecond));
  if (format.subtype == SampleFormat::Nv12) {
    // The conversion's matrix and range (camera/nv12_convert.h), stated so
    // that no client guesses BT.709 from the picture size.
    set(type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT601));
    set(type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235));
  }
  if (FAILED(result)) return result;
  out = std::move(type);
  return S_OK;
}

std::optional<StreamFormat> format_of(IMFMediaType& type) {
  GUID subtype = GUID_NULL;
  UINT32 width = 0, height = 0;
  if (FAILED(type.GetGUID(MF_MT_SUBTYPE, &subtype)) ||
      FAILED(MFGetAttributeSize(&type, MF_MT_FRAME_SIZE, &width, &height))) {
    return std::nullopt;
  }
  for (const StreamFormat& format : kStreamFormats) {
    if (IsEqualGUID(subtype, subtype_guid(format.subtype)) && format.width == width && format.height == height) {
      return format;
    }
  }
  return std::nullopt;
}

}  // namespace quillonex::mfcam
