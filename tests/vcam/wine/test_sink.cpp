#include "test_sink.h"

#include <algorithm>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <thread>

namespace quillonex::vcam::testing {
namespace {

bool accepted_type(const AM_MEDIA_TYPE* type) {
  if (type == nullptr || !IsEqualGUID(type->majortype, MEDIATYPE_Video) ||
      !IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB24) || !IsEqualGUID(type->formattype, FORMAT_VideoInfo) ||
      type->cbFormat < sizeof(VIDEOINFOHEADER) || type->pbFormat == nullptr) {
    return false;
  }
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
  return info->bmiHeader.biWidth == 640 && (info->bmiHeader.biHeight == 480 || info->bmiHeader.biHeight == -480) &&
         info->bmiHeader.biBitCount == 24;
}

// IUnknown for a test object that offers `Interface` under the identifiers
// `kIids` (the interface's own and those of its bases): it starts with one
// creation reference and is deleted with its last one.
template <class Interface, const IID&... kIids>
class OneInterface : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, kIids) || ...)) {
      AddRef();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~OneInterface() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// The sink's allocator: the system memory allocator behind a thin wrapper
// that counts the GetBuffer calls in progress, so that a test sees the
// source's push thread waiting for a buffer. Samples go back to the system
// allocator directly.
class WatchedAllocator final : public OneInterface<IMemAllocator, IID_IMemAllocator> {
 public:
  WatchedAllocator(camera::ComPtr<IMemAllocator> inner, std::shared_ptr<std::atomic<int>> waiting)
      : inner_(std::move(inner)), waiting_(std::move(waiting)) {}

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* wanted, ALLOCATOR_PROPERTIES* actual) override {
    return inner_->SetProperties(wanted, actual);
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override { return inner_->GetProperties(properties); }
  STDMETHODIMP Commit() override { return inner_->Commit(); }
  STDMETHODIMP Decommit() override { return inner_->Decommit(); }
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override {
    ++*waiting_;
    const HRESULT result = inner_->GetBuffer(sample, start, end, flags);
    --*waiting_;
    return result;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return inner_->ReleaseBuffer(sample); }

 private:
  camera::ComPtr<IMemAllocator> inner_;
  std::shared_ptr<std::atomic<int>> waiting_;
};

class Sink;

class SinkPin final : public IPin, public IMemInputPin {
 public:
  explicit SinkPin(Sink& sink) : sink_(sink) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!accepted_type(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    connected_ = camera::ComPtr<IPin>(connector);
    return S_OK;
  }
  STDMETHODIMP Disconnect() override {
    const bool was = static_cast<bool>(connected_);
    connected_.reset();
    return was ? S_OK : S_FALSE;
  }
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    if (pin == nullptr) return E_POINTER;
    camera::hand_out(connected_.get(), pin);
    return connected_ ? S_OK : VFW_E_NOT_CONNECTED;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) return E_POINTER;
    *direction = PINDIR_INPUT;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR* id) override {
    if (id == nullptr) return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"In")));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::wmemcpy(*id, L"In", 3);
    return S_OK;
  }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override { return accepted_type(type) ? S_OK : S_FALSE; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
    if (allocator == nullptr) return E_POINTER;
    if (!own_allocator_) {
      camera::ComPtr<IMemAllocator> system;
      const HRESULT created = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IMemAllocator, system.put_void());
      if (FAILED(created)) return created;
      own_allocator_ = camera::ComPtr<IMemAllocator>::adopt(new WatchedAllocator(std::move(system), waiting_));
    }
    camera::hand_out(own_allocator_.get(), allocator);
    return S_OK;
  }
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL) override {
    notified_ = camera::ComPtr<IMemAllocator>(allocator);
    return S_OK;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override {
    long done = 0;
    while (done < count && SUCCEEDED(Receive(samples[done]))) ++done;
    if (processed != nullptr) *processed = done;
    return S_OK;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  IMemAllocator* notified() const { return notified_.get(); }
  int buffer_requests_waiting() const { return waiting_->load(); }

 private:
  Sink& sink_;
  std::shared_ptr<std::atomic<int>> waiting_ = std::make_shared<std::atomic<int>>(0);
  camera::ComPtr<IPin> connected_;
  camera::ComPtr<IMemAllocator> own_allocator_;
  camera::ComPtr<IMemAllocator> notified_;
};

class PinList final : public OneInterface<IEnumPins, IID_IEnumPins> {
 public:
  PinList(IPin* pin, ULONG position) : pin_(pin), position_(position) {}
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (pins == nullptr) return E_POINTER;
    ULONG handed = 0;
    if (count > 0 && position_ == 0) {
      camera::hand_out(pin_.get(), &pins[0]);
      position_ = 1;
      handed = 1;
    }
    if (fetched != nullptr) *fetched = handed;
    return handed == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const bool enough = count <= 1 - position_;
    position_ = enough ? position_ + count : 1;
    return enough ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPins** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new PinList(pin_.get(), position_);
    return S_OK;
  }

 private:
  camera::ComPtr<IPin> pin_;
  ULONG position_;
};

class Sink final : public OneInterface<IBaseFilter, IID_IPersist, IID_IMediaFilter, IID_IBaseFilter>,
                   public TestSink {
 public:
  Sink() : pin_(*this) {}

  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = GUID_NULL;
    return S_OK;
  }
  STDMETHODIMP Stop() override {
    state_ = State_Stopped;
    return S_OK;
  }
  STDMETHODIMP Pause() override {
    state_ = State_Paused;
    return S_OK;
  }
  STDMETHODIMP Run(REFERENCE_TIME) override {
    state_ = State_Running;
    return S_OK;
  }
  STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
    clock_ = camera::ComPtr<IReferenceClock>(clock);
    return S_OK;
  }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    if (clock == nullptr) return E_POINTER;
    camera::hand_out(clock_.get(), clock);
    return S_OK;
  }
  STDMETHODIMP EnumPins(IEnumPins** pins) override {
    if (pins == nullptr) return E_POINTER;
    *pins = new PinList(&pin_, 0);
    return S_OK;
  }
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override {
    if (pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (id == nullptr || std::wcscmp(id, L"In") != 0) return VFW_E_NOT_FOUND;
    camera::hand_out<IPin>(&pin_, pin);
    return S_OK;
  }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    std::memset(info, 0, sizeof *info);
    std::wmemcpy(info->achName, L"Sink", 4);
    camera::hand_out(graph_, &info->pGraph);
    return S_OK;
  }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR) override {
    graph_ = graph;
    return S_OK;
  }
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // TestSink
  IPin* input_pin() override { return &pin_; }
  void hold_samples(bool hold) override {
    std::lock_guard lock(mutex_);
    holding_ = hold;
  }
  void release_held() override {
    std::vector<camera::ComPtr<IMediaSample>> released;
    std::lock_guard lock(mutex_);
    released.swap(held_);
  }
  IMemAllocator* notified_allocator() override { return pin_.notified(); }
  bool wait_for_buffer_request(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pin_.buffer_requests_waiting() == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool wait_until(const std::function<bool(const SinkRecord&)>& ready, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(record_); });
  }
  SinkRecord snapshot() override {
    std::lock_guard lock(mutex_);
    return record_;
  }

  void received(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    {
      std::lock_guard lock(mutex_);
      ++record_.samples;
      record_.starts.push_back(start);
      record_.discontinuities.push_back(sample->IsDiscontinuity() == S_OK);
      record_.times_missing = record_.times_missing || !timed;
      if (data != nullptr && length > 0) {
        if (!std::equal(data, data + length, record_.last_bytes.begin(), record_.last_bytes.end())) {
          ++record_.pictures;
        }
        record_.last_bytes.assign(data, data + length);
      }
      if (holding_) held_.push_back(camera::ComPtr<IMediaSample>(sample));
    }
    changed_.notify_all();
  }

 private:
  SinkPin pin_;
  FILTER_STATE state_ = State_Stopped;
  camera::ComPtr<IReferenceClock> clock_;
  IFilterGraph* graph_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  SinkRecord record_;
  bool holding_ = false;
  std::vector<camera::ComPtr<IMediaSample>> held_;
};

STDMETHODIMP SinkPin::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
    AddRef();
    *out = static_cast<IPin*>(this);
    return S_OK;
  }
  if (IsEqualIID(iid, IID_IMemInputPin)) {
    AddRef();
    *out = static_cast<IMemInputPin*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) SinkPin::AddRef() { return sink_.AddRef(); }
STDMETHODIMP_(ULONG) SinkPin::Release() { return sink_.Release(); }

STDMETHODIMP SinkPin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  std::memset(info, 0, sizeof *info);
  camera::hand_out<IBaseFilter>(&sink_, &info->pFilter);
  info->dir = PINDIR_INPUT;
  std::wmemcpy(info->achName, L"In", 2);
  return S_OK;
}

STDMETHODIMP SinkPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  sink_.received(sample);
  return S_OK;
}

}  // namespace

camera::ComPtr<IBaseFilter> create_test_sink(TestSink** sink) {
  auto* created = new Sink();
  if (sink != nullptr) *sink = created;
  return camera::ComPtr<IBaseFilter>::adopt(created);
}

}  // namespace quillonex::vcam::testing
