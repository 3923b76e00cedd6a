#include "tests/desktop/decode/mf/fake_transform.h"

#include <cstring>
#include <cstdlib>

namespace quillonex::desktop::mf::testing {
namespace {

// Marks each offered type with its place in the list, so SetOutputType knows which one it got.
constexpr GUID kFakeTypeIndex = {0x5D1E0A77, 0x2B61, 0x4C3A, {0x9F, 0x10, 0x6E, 0x21, 0x44, 0x8A, 0x01, 0x3C}};

ComPtr<IMFMediaType> media_type_for(const FakeOutputType& fake, DWORD index) {
  ComPtr<IMFMediaType> type;
  if (FAILED(MFCreateMediaType(type.put()))) return nullptr;
  type->SetGUID(kMajorType, kMediaTypeVideo);
  type->SetGUID(kSubtype, fake.subtype);
  type->SetUINT32(kFakeTypeIndex, index);
  if (fake.width != 0) type->SetUINT64(kFrameSize, (UINT64{fake.width} << 32) | fake.height);
  if (fake.aperture) {
    MFVideoArea area{};
    area.Area = *fake.aperture;
    type->SetBlob(kMinimumDisplayAperture, reinterpret_cast<const UINT8*>(&area), sizeof area);
  }
  if (fake.stride) type->SetUINT32(kDefaultStride, static_cast<UINT32>(*fake.stride));
  return type;
}

}  // namespace

FakeTransform::FakeTransform(FakeScript script_) : script(std::move(script_)) { MFCreateAttributes(attributes.put(), 4); }

HRESULT FakeTransform::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFTransform)) {
    *out = static_cast<IMFTransform*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG FakeTransform::AddRef() { return ++references_; }

ULONG FakeTransform::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// ---- types ----------------------------------------------------------------------

HRESULT FakeTransform::GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** out) {
  if (stream != 0 || out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (script.types_not_ready) return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (index >= script.output_types.size()) return MF_E_NO_MORE_TYPES;
  ComPtr<IMFMediaType> type = media_type_for(script.output_types[index], index);
  if (!type) return E_OUTOFMEMORY;
  *out = type.get();
  (*out)->AddRef();
  return S_OK;
}

HRESULT FakeTransform::SetInputType(DWORD, IMFMediaType* type, DWORD) {
  if (type != nullptr) type->GetGUID(kSubtype, &record.input_subtype);
  return script.input_type_result;
}

HRESULT FakeTransform::SetOutputType(DWORD, IMFMediaType* type, DWORD) {
  if (FAILED(script.output_type_result)) return script.output_type_result;
  UINT32 index = 0;
  if (type == nullptr || FAILED(type->GetUINT32(kFakeTypeIndex, &index)) || index >= script.output_types.size()) {
    return MF_E_INVALIDMEDIATYPE;
  }
  current_type_ = script.output_types[index];
  return S_OK;
}

HRESULT FakeTransform::GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) {
  if (info == nullptr) return E_POINTER;
  *info = MFT_OUTPUT_STREAM_INFO{};
  info->dwFlags = script.stream_flags;
  info->cbSize = script.size_hint;
  return S_OK;
}

HRESULT FakeTransform::GetAttributes(IMFAttributes** out) {
  if (out == nullptr || !attributes) return E_NOTIMPL;
  *out = attributes.get();
  (*out)->AddRef();
  return S_OK;
}

// ---- streaming ------------------------------------------------------------------

HRESULT FakeTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
  record.messages.push_back(message);
  if (message == MFT_MESSAGE_COMMAND_FLUSH) {
    ++record.flushes;
    ready_pictures_ = 0;
  }
  return S_OK;
}

HRESULT FakeTransform::ProcessInput(DWORD, IMFSample* sample, DWORD) {
  ++record.inputs_offered;
  record.input_samples.push_back(sample);
  ComPtr<IMFMediaBuffer> buffer;
  DWORD capacity = 0;
  if (sample != nullptr && SUCCEEDED(sample->GetBufferByIndex(0, buffer.put()))) buffer->GetMaxLength(&capacity);
  record.input_capacities.push_back(capacity);
  HRESULT result = S_OK;
  if (!script.input_results.empty()) {
    result = script.input_results.front();
    script.input_results.pop_front();
  }
  if (FAILED(result)) return result;
  if (script.stream_change_on_first_output && record.inputs_accepted == 0) stream_change_pending_ = true;
  ++record.inputs_accepted;
  ready_pictures_ += script.pictures_per_input;
  return S_OK;
}

HRESULT FakeTransform::ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
  if (count != 1 || buffers == nullptr || status == nullptr) return E_INVALIDARG;
  ++record.outputs_asked;
  *status = 0;
  MFT_OUTPUT_DATA_BUFFER& output = buffers[0];
  if (output.pSample != nullptr) record.offered_output_samples.push_back(output.pSample);
  if (stream_change_pending_) {
    stream_change_pending_ = false;
    if (script.types_after_stream_change) script.output_types = *script.types_after_stream_change;
    script.types_not_ready = false;
    current_type_.reset();
    output.dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
    return MF_E_TRANSFORM_STREAM_CHANGE;
  }
  if (!current_type_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (ready_pictures_ == 0) return MF_E_TRANSFORM_NEED_MORE_INPUT;

  const std::size_t bytes = picture_bytes();
  ComPtr<IMFSample> sample;
  if ((script.stream_flags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(MFCreateSample(sample.put())) || FAILED(MFCreateMemoryBuffer(static_cast<DWORD>(bytes), buffer.put())) ||
        FAILED(sample->AddBuffer(buffer.get()))) {
      return E_OUTOFMEMORY;
    }
  } else {
    if (output.pSample == nullptr) return E_POINTER;
    sample = ComPtr<IMFSample>::share(output.pSample);
  }
  ComPtr<IMFMediaBuffer> buffer;
  DWORD capacity = 0;
  if (FAILED(sample->GetBufferByIndex(0, buffer.put())) || FAILED(buffer->GetMaxLength(&capacity)) ||
      capacity < bytes) {
    return MF_E_BUFFERTOOSMALL;
  }
  BYTE* data = nullptr;
  if (FAILED(buffer->Lock(&data, nullptr, nullptr))) return E_FAIL;
  write_picture(data, record.pictures_given);
  buffer->Unlock();
  buffer->SetCurrentLength(static_cast<DWORD>(bytes));
  --ready_pictures_;
  ++record.pictures_given;
  if ((script.stream_flags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0) {
    record.last_allocated = sample;
    output.pSample = sample.get();
    output.pSample->AddRef();  // the caller's reference
  }
  return S_OK;
}

// ---- pictures -------------------------------------------------------------------

FakeTransform::Layout FakeTransform::current_layout() const {
  const FakeOutputType& type = *current_type_;
  std::uint32_t stride = type.width;
  if (type.stride && static_cast<std::uint32_t>(std::abs(*type.stride)) >= type.width) {
    stride = static_cast<std::uint32_t>(std::abs(*type.stride));
  }
  return Layout{stride, type.height};
}

std::size_t FakeTransform::picture_bytes() const {
  const Layout layout = current_layout();
  return std::size_t{layout.stride} * (layout.plane_height + (layout.plane_height + 1) / 2);
}

void FakeTransform::write_picture(BYTE* data, int index) const {
  const Layout layout = current_layout();
  const FakePictureLayout& shown = script.layout;
  for (std::uint32_t row = 0; row < layout.plane_height; ++row) {
    for (std::uint32_t column = 0; column < layout.stride; ++column) {
      const bool inside = row < shown.shown_height && column < shown.shown_width;
      data[std::size_t{row} * layout.stride + column] = inside ? picture_luma(index) : kPaddingLuma;
    }
  }
  BYTE* chroma = data + std::size_t{layout.stride} * layout.plane_height;
  const std::uint32_t chroma_columns = (shown.shown_width + 1) / 2 * 2;
  for (std::uint32_t row = 0; row < (layout.plane_height + 1) / 2; ++row) {
    for (std::uint32_t column = 0; column < layout.stride; ++column) {
      const bool inside = row < (shown.shown_height + 1) / 2 && column < chroma_columns;
      chroma[std::size_t{row} * layout.stride + column] = inside ? 128 : kPaddingChroma;
    }
  }
}

// ---- the rest of the interface, which the decoder does not use --------------------

HRESULT FakeTransform::GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) { return E_NOTIMPL; }
HRESULT FakeTransform::GetStreamCount(DWORD*, DWORD*) { return E_NOTIMPL; }
HRESULT FakeTransform::GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT FakeTransform::GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) { return E_NOTIMPL; }
HRESULT FakeTransform::GetInputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }
HRESULT FakeTransform::GetOutputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }
HRESULT FakeTransform::DeleteInputStream(DWORD) { return E_NOTIMPL; }
HRESULT FakeTransform::AddInputStreams(DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT FakeTransform::GetInputAvailableType(DWORD, DWORD, IMFMediaType**) { return E_NOTIMPL; }
HRESULT FakeTransform::GetInputCurrentType(DWORD, IMFMediaType**) { return E_NOTIMPL; }
HRESULT FakeTransform::GetOutputCurrentType(DWORD, IMFMediaType**) { return E_NOTIMPL; }
HRESULT FakeTransform::GetInputStatus(DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT FakeTransform::GetOutputStatus(DWORD*) { return E_NOTIMPL; }
HRESULT FakeTransform::SetOutputBounds(LONGLONG, LONGLONG) { return E_NOTIMPL; }
HRESULT FakeTransform::ProcessEvent(DWORD, IMFMediaEvent*) { return E_NOTIMPL; }

}  // namespace quillonex::desktop::mf::testing
