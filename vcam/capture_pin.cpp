#include "vcam/capture_pin.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "vcam/enumerators.h"
#include "vcam/filter.h"
#include "vcam/guids.h"
#include "vcam/media_type.h"

namespace quillonex::vcam {

namespace {

constexpr DWORD kPinCategorySize = sizeof(GUID);

}  // namespace

CapturePin::CapturePin(Filter& filter) : filter_(filter) { camera::module::object_created(); }

CapturePin::~CapturePin() { camera::module::object_destroyed(); }

// ---------------------------------------------------------------------------
// IUnknown

STDMETHODIMP CapturePin::QueryInterface(REFIID iid, void** out) {
  if (camera::is_null(iid) || out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin) || IsEqualIID(iid, IID_IAgileObject)) {
    return camera::answer<IPin>(this, out);
  }
  if (IsEqualIID(iid, IID_IAMStreamConfig)) return camera::answer<IAMStreamConfig>(this, out);
  if (IsEqualIID(iid, IID_IKsPropertySet)) return camera::answer<IKsPropertySet>(this, out);
  if (IsEqualIID(iid, IID_IQualityControl)) return camera::answer<IQualityControl>(this, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CapturePin::AddRef() { return filter_.AddRef(); }
STDMETHODIMP_(ULONG) CapturePin::Release() { return filter_.Release(); }

// ---------------------------------------------------------------------------
// Connection

STDMETHODIMP CapturePin::Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
  if (receive_pin == nullptr) return E_POINTER;
  if (filter_.is_connected()) return VFW_E_ALREADY_CONNECTED;
  return camera::guard_allocation([&]() -> HRESULT {
    std::vector<VideoFormat> candidates;
    if (type != nullptr) {
      const std::optional<VideoFormat> proposed = parse_media_type(type);
      if (!proposed) return VFW_E_TYPE_NOT_ACCEPTED;
      candidates.push_back(*proposed);
    } else {
      candidates = offered_formats(filter_.current_format());
    }
    for (const VideoFormat& candidate : candidates) {
      OwnedMediaType media_type;
      const HRESULT built = media_type.assign(candidate);
      if (FAILED(built)) return built;
      if (FAILED(receive_pin->ReceiveConnection(this, media_type.get()))) continue;
      const HRESULT completed = complete_connection(receive_pin, candidate);
      // The downstream pin took the connection; undo it there too so that it
      // can be connected again.
      if (FAILED(completed)) receive_pin->Disconnect();
      return completed;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
  });
}

HRESULT CapturePin::complete_connection(IPin* receive_pin, const VideoFormat& format) {
  camera::ComPtr<IMemInputPin> input;
  const HRESULT queried = receive_pin->QueryInterface(IID_IMemInputPin, input.put_void());
  if (FAILED(queried)) return queried;
  if (!input) return E_POINTER;

  camera::ComPtr<IMemAllocator> allocator;
  if (FAILED(input->GetAllocator(allocator.put())) || !allocator) {
    const HRESULT created = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IMemAllocator, allocator.put_void());
    if (FAILED(created)) return created;
  }

  const auto size = static_cast<LONG>(image_size(format));
  ALLOCATOR_PROPERTIES wanted{};
  if (FAILED(input->GetAllocatorRequirements(&wanted))) wanted = ALLOCATOR_PROPERTIES{3, size, 16, 0};
  wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 2);
  wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, size);
  wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT set = allocator->SetProperties(&wanted, &actual);
  if (FAILED(set)) return set;

  const HRESULT notified = input->NotifyAllocator(allocator.get(), FALSE);
  if (FAILED(notified)) return notified;

  filter_.store_connection(format, camera::ComPtr<IPin>(receive_pin), std::move(input), std::move(allocator));
  return S_OK;
}

STDMETHODIMP CapturePin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_NOTIMPL; }

STDMETHODIMP CapturePin::Disconnect() {
  filter_.drop_connection();
  return S_OK;
}

STDMETHODIMP CapturePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = filter_.connected_pin().detach();
  return *pin != nullptr ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CapturePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  if (!filter_.is_connected()) return VFW_E_NOT_CONNECTED;
  return fill_media_type(filter_.connected_format(), *type);
}

// ---------------------------------------------------------------------------
// Identity

STDMETHODIMP CapturePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  camera::hand_out<IBaseFilter>(&filter_, &info->pFilter);
  info->dir = PINDIR_OUTPUT;
  std::memset(info->achName, 0, sizeof info->achName);
  std::wmemcpy(info->achName, kPinName, std::wcslen(kPinName));
  return S_OK;
}

STDMETHODIMP CapturePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = PINDIR_OUTPUT;
  return S_OK;
}

STDMETHODIMP CapturePin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = camera::co_task_copy(kPinName);
  return *id != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CapturePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  return parse_media_type(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CapturePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = nullptr;
  return camera::guard_allocation([&] { return create_media_type_enumerator(offered_formats(filter_.current_format()), 0, types); });
}

STDMETHODIMP CapturePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP CapturePin::EndOfStream() { return S_OK; }
STDMETHODIMP CapturePin::BeginFlush() { return S_OK; }
STDMETHODIMP CapturePin::EndFlush() { return S_OK; }
STDMETHODIMP CapturePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// ---------------------------------------------------------------------------
// IAMStreamConfig

STDMETHODIMP CapturePin::SetFormat(AM_MEDIA_TYPE* type) {
  const std::optional<VideoFormat> format = parse_media_type(type);
  if (!format) return E_INVALIDARG;
  // Takes effect at the next connection: the connected pin keeps the format
  // it agreed to (and sized its buffers for).
  filter_.set_current_format(*format);
  return S_OK;
}

STDMETHODIMP CapturePin::GetFormat(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = allocate_media_type(filter_.current_format());
  return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CapturePin::GetNumberOfCapabilities(int* count, int* size) {
  if (count == nullptr || size == nullptr) return E_POINTER;
  *count = static_cast<int>(kCapabilityTable.size());
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
  if (index < 0 || static_cast<std::size_t>(index) >= kCapabilityTable.size()) return E_INVALIDARG;
  if (type == nullptr || caps == nullptr) return E_POINTER;
  const VideoFormat& entry = kCapabilityTable[static_cast<std::size_t>(index)];
  *type = allocate_media_type(entry);
  if (*type == nullptr) return E_OUTOFMEMORY;
  VIDEO_STREAM_CONFIG_CAPS filled;
  fill_stream_caps(entry, filled);
  std::memcpy(caps, &filled, sizeof filled);
  return S_OK;
}

// ---------------------------------------------------------------------------
// IKsPropertySet: the pin category only

STDMETHODIMP CapturePin::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CapturePin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD data_size,
                             DWORD* returned) {
  if (camera::is_null(set)) return E_POINTER;
  if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (returned != nullptr) *returned = kPinCategorySize;
  if (data == nullptr) return S_OK;
  if (data_size < kPinCategorySize) return E_INVALIDARG;
  std::memcpy(data, &PIN_CATEGORY_CAPTURE, kPinCategorySize);
  return S_OK;
}

STDMETHODIMP CapturePin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (camera::is_null(set)) return E_POINTER;
  if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support != nullptr) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IQualityControl: a live source cannot slow down; messages are ignored.

STDMETHODIMP CapturePin::Notify(IBaseFilter*, Quality) { return S_OK; }
STDMETHODIMP CapturePin::SetSink(IQualityControl*) { return S_OK; }

}  // namespace quillonex::vcam
