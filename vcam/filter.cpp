#include "vcam/filter.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "vcam/capture_pin.h"
#include "vcam/enumerators.h"
#include "vcam/guids.h"

namespace quillonex::vcam {

HRESULT create_filter(REFIID iid, void** out) {
  return camera::guard_allocation([&] {
    auto* filter = new Filter();
    const HRESULT result = filter->QueryInterface(iid, out);
    filter->Release();
    return result;
  });
}

Filter::Filter() : name_(kDeviceName) {}

Filter::~Filter() { stop_streaming(); }

// ---------------------------------------------------------------------------
// IUnknown, IPersist

STDMETHODIMP Filter::QueryInterface(REFIID iid, void** out) {
  if (camera::is_null(iid) || out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) ||
      IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IAgileObject)) {
    return camera::answer<IBaseFilter>(this, out);
  }
  if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) return camera::answer<IAMFilterMiscFlags>(this, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP Filter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = kFilterClsid;
  return S_OK;
}

// ---------------------------------------------------------------------------
// States and streaming

STDMETHODIMP Filter::Stop() {
  stop_streaming();
  std::lock_guard lock(mutex_);
  state_ = State_Stopped;
  return S_OK;
}

STDMETHODIMP Filter::Pause() {
  std::lock_guard lock(mutex_);
  state_ = State_Paused;
  const HRESULT started = start_streaming_locked();
  if (stream_time_) stream_time_->pause();
  return started;
}

STDMETHODIMP Filter::Run(REFERENCE_TIME start) {
  std::lock_guard lock(mutex_);
  state_ = State_Running;
  const HRESULT started = start_streaming_locked();
  if (stream_time_) stream_time_->run(start);
  return started;
}

STDMETHODIMP Filter::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *state = state_;
  return S_OK;
}

HRESULT Filter::start_streaming_locked() {
  if (push_thread_) return S_OK;
  if (!input_ || !allocator_) return S_OK;
  const HRESULT committed = allocator_->Commit();
  if (FAILED(committed)) return committed;
  return camera::guard_allocation([&] {
    running_ = std::make_shared<std::atomic<bool>>(true);
    stream_time_ = std::make_shared<StreamTime>();
    stream_time_->set_clock(clock_);
    if (!PushThread::start(PushJob{input_, allocator_, connected_format_, running_, stream_time_}, push_thread_)) {
      allocator_->Decommit();
      return E_FAIL;
    }
    return S_OK;
  });
}

void Filter::stop_streaming() {
  PushThread thread;
  camera::ComPtr<IMemAllocator> allocator;
  {
    std::lock_guard lock(mutex_);
    if (running_) running_->store(false);
    thread = std::move(push_thread_);
    allocator = allocator_;
  }
  if (!thread) return;
  // Decommit first: a push thread blocked in GetBuffer (the downstream
  // filter holding every buffer) is released and sees the cleared flag.
  if (allocator) allocator->Decommit();
  thread.join();
}

STDMETHODIMP Filter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard lock(mutex_);
  clock_ = camera::ComPtr<IReferenceClock>(clock);
  if (stream_time_) stream_time_->set_clock(clock_);
  return S_OK;
}

STDMETHODIMP Filter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  camera::hand_out(clock_.get(), clock);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Pins

CapturePin& Filter::pin() {
  std::lock_guard lock(mutex_);
  if (!pin_) pin_ = std::make_unique<CapturePin>(*this);
  return *pin_;
}

STDMETHODIMP Filter::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  *pins = nullptr;
  return camera::guard_allocation([&] {
    const std::vector<camera::ComPtr<IPin>> list{camera::ComPtr<IPin>(&pin())};
    return create_pin_enumerator(list, 0, pins);
  });
}

STDMETHODIMP Filter::FindPin(LPCWSTR id, IPin** found) {
  if (found == nullptr) return E_POINTER;
  *found = nullptr;
  if (id == nullptr) return E_POINTER;
  const bool ours = std::wcscmp(id, L"0") == 0 || std::wcscmp(id, L"Out") == 0 || std::wcscmp(id, kPinName) == 0;
  if (!ours) return E_INVALIDARG;
  return camera::guard_allocation([&] {
    camera::hand_out<IPin>(&pin(), found);
    return S_OK;
  });
}

// ---------------------------------------------------------------------------
// Graph membership and information

STDMETHODIMP Filter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  std::memset(info->achName, 0, sizeof info->achName);
  const std::size_t length = std::min<std::size_t>(name_.size(), std::size(info->achName) - 1);
  std::wmemcpy(info->achName, name_.data(), length);
  camera::hand_out(graph_, &info->pGraph);
  return S_OK;
}

STDMETHODIMP Filter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  if (graph == nullptr) {
    drop_connection();
    std::lock_guard lock(mutex_);
    graph_ = nullptr;
    return S_OK;
  }
  return camera::guard_allocation([&] {
    std::lock_guard lock(mutex_);
    graph_ = graph;
    if (name != nullptr && name[0] != L'\0') name_ = name;
    return S_OK;
  });
}

STDMETHODIMP Filter::QueryVendorInfo(LPWSTR* vendor_info) {
  if (vendor_info == nullptr) return E_POINTER;
  *vendor_info = camera::co_task_copy(kVendorInfo);
  return *vendor_info != nullptr ? S_OK : E_FAIL;
}

STDMETHODIMP_(ULONG) Filter::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

// ---------------------------------------------------------------------------
// Shared with the pin

VideoFormat Filter::current_format() {
  std::lock_guard lock(mutex_);
  return format_;
}

void Filter::set_current_format(const VideoFormat& format) {
  std::lock_guard lock(mutex_);
  format_ = format;
}

VideoFormat Filter::connected_format() {
  std::lock_guard lock(mutex_);
  return connected_format_;
}

bool Filter::is_connected() {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(connected_);
}

camera::ComPtr<IPin> Filter::connected_pin() {
  std::lock_guard lock(mutex_);
  return connected_;
}

void Filter::store_connection(const VideoFormat& format, camera::ComPtr<IPin> pin, camera::ComPtr<IMemInputPin> input,
                              camera::ComPtr<IMemAllocator> allocator) {
  camera::ComPtr<IPin> old_pin;
  camera::ComPtr<IMemInputPin> old_input;
  camera::ComPtr<IMemAllocator> old_allocator;
  std::lock_guard lock(mutex_);
  format_ = format;
  connected_format_ = format;
  // The old references are released after the lock, when the locals go.
  old_pin = std::exchange(connected_, std::move(pin));
  old_input = std::exchange(input_, std::move(input));
  old_allocator = std::exchange(allocator_, std::move(allocator));
}

void Filter::drop_connection() {
  stop_streaming();
  camera::ComPtr<IPin> old_pin;
  camera::ComPtr<IMemInputPin> old_input;
  camera::ComPtr<IMemAllocator> old_allocator;
  std::lock_guard lock(mutex_);
  old_pin = std::exchange(connected_, nullptr);
  old_input = std::exchange(input_, nullptr);
  old_allocator = std::exchange(allocator_, nullptr);
}

}  // namespace quillonex::vcam
