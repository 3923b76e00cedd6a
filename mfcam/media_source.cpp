#include "mfcam/media_source.h"

#include <array>
#include <optional>
#include <string>

#include "mfcam/identifiers.h"
#include "platform/win32/publisher_attributes.h"

namespace quillonex::mfcam {

namespace {

// The stream's descriptor: every offered type, the first current, and the
// attributes by which the Frame Server recognises a shared colour capture
// stream.
HRESULT create_stream_descriptor(ComPtr<IMFStreamDescriptor>& out) {
  std::array<ComPtr<IMFMediaType>, kStreamFormats.size()> types;
  std::array<IMFMediaType*, kStreamFormats.size()> raw{};
  for (std::size_t i = 0; i < kStreamFormats.size(); ++i) {
    const HRESULT made = create_media_type(kStreamFormats[i], types[i]);
    if (FAILED(made)) return made;
    raw[i] = types[i].get();
  }
  ComPtr<IMFStreamDescriptor> descriptor;
  HRESULT result = MFCreateStreamDescriptor(kStreamId, static_cast<DWORD>(raw.size()), raw.data(), descriptor.put());
  if (FAILED(result)) return result;
  ComPtr<IMFMediaTypeHandler> handler;
  result = descriptor->GetMediaTypeHandler(handler.put());
  if (SUCCEEDED(result)) result = handler->SetCurrentMediaType(raw[0]);
  if (SUCCEEDED(result)) result = descriptor->SetGUID(kDeviceStreamCategory, kPinNameVideoCapture);
  if (SUCCEEDED(result)) result = descriptor->SetUINT32(kDeviceStreamId, kStreamId);
  if (SUCCEEDED(result)) result = descriptor->SetUINT32(kDeviceStreamFrameServerShared, TRUE);
  if (SUCCEEDED(result)) result = descriptor->SetUINT32(kDeviceStreamFrameSourceTypes, kFrameSourceTypeColor);
  if (FAILED(result)) return result;
  out = std::move(descriptor);
  return S_OK;
}

struct StartRequest {
  bool selected = false;
  StreamFormat format;
};

// What a presentation descriptor (one of ours, as the client changed it)
// asks for: whether the stream is selected and in which current format.
HRESULT read_start_request(IMFPresentationDescriptor& descriptor, StartRequest& request) {
  DWORD count = 0;
  HRESULT result = descriptor.GetStreamDescriptorCount(&count);
  if (FAILED(result)) return result;
  if (count != 1) return E_INVALIDARG;
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> stream;
  result = descriptor.GetStreamDescriptorByIndex(0, &selected, stream.put());
  if (FAILED(result)) return result;
  DWORD id = 0;
  result = stream->GetStreamIdentifier(&id);
  if (FAILED(result)) return result;
  if (id != kStreamId) return E_INVALIDARG;
  request.selected = selected != FALSE;
  if (!request.selected) return S_OK;
  ComPtr<IMFMediaTypeHandler> handler;
  ComPtr<IMFMediaType> current;
  result = stream->GetMediaTypeHandler(handler.put());
  if (SUCCEEDED(result)) result = handler->GetCurrentMediaType(current.put());
  if (FAILED(result)) return result;
  const std::optional<StreamFormat> format = format_of(*current);
  if (!format) return MF_E_INVALIDMEDIATYPE;
  request.format = *format;
  return S_OK;
}

// The user the receiver that published the camera named on it: its session
// and SID (platform/win32/publisher_attributes.h), which reach the source
// with its activation object's attributes. Nothing when either is missing or
// of another type (a client in the receiver's own session activating the
// class itself, or a Frame Server that did not pass them on: the stream then
// reads the receiver's own section, in session 0 the console session's), or
// when the SID is not a short plain string.
std::optional<platform::SessionUser> publisher_of(IMFAttributes& attributes) {
  constexpr UINT32 kLongestSid = 187;  // the longest SID text: 15 sub-authorities
  UINT32 session = 0;
  UINT32 length = 0;
  if (FAILED(attributes.GetUINT32(platform::win32::kPublisherSessionAttribute, &session)) ||
      FAILED(attributes.GetStringLength(platform::win32::kPublisherUserAttribute, &length)) || length == 0 ||
      length > kLongestSid) {
    return std::nullopt;
  }
  std::wstring sid(length + 1, L'\0');
  if (FAILED(attributes.GetString(platform::win32::kPublisherUserAttribute, sid.data(), length + 1, &length))) {
    return std::nullopt;
  }
  sid.resize(length);
  std::string text;
  for (wchar_t c : sid) {
    // "S-1-…": digits, dashes and the S; anything else is not a SID.
    if (!(c == L'S' || c == L'-' || (c >= L'0' && c <= L'9'))) return std::nullopt;
    text.push_back(static_cast<char>(c));
  }
  return platform::SessionUser{session, std::move(text)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

HRESULT MediaSource::create(IMFAttributes* activation, ComPtr<IMFMediaSource>& out) {
  auto source = ComPtr<MediaSource>::adopt(new (std::nothrow) MediaSource());
  if (!source) return E_OUTOFMEMORY;
  const HRESULT initialised = source->initialise(activation);
  if (FAILED(initialised)) {
    source->Shutdown();
    return initialised;
  }
  out = ComPtr<IMFMediaSource>::share(source.get());
  return S_OK;
}

HRESULT MediaSource::initialise(IMFAttributes* activation) {
  HRESULT result = MFCreateEventQueue(queue_.put());
  if (SUCCEEDED(result)) result = MFCreateAttributes(attributes_.put(), 1);
  // What the activation object was given (the Frame Server's symbolic link
  // and whatever else it or the receiver set) belongs to the source too.
  if (SUCCEEDED(result) && activation != nullptr) result = activation->CopyAllItems(attributes_.get());
  if (SUCCEEDED(result)) result = create_stream_descriptor(stream_descriptor_);
  if (FAILED(result)) return result;
  IMFStreamDescriptor* streams[] = {stream_descriptor_.get()};
  result = MFCreatePresentationDescriptor(1, streams, descriptor_.put());
  if (SUCCEEDED(result)) result = descriptor_->SelectStream(0);
  if (SUCCEEDED(result)) {
    result = MediaStream::create(this, stream_descriptor_.get(), publisher_of(*attributes_), stream_);
  }
  return result;
}

STDMETHODIMP MediaSource::Shutdown() {
  ComPtr<MediaStream> stream;
  ComPtr<IMFMediaEventQueue> queue;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
    state_ = State::ShutDown;
    stream = std::move(stream_);
    queue = std::move(queue_);
    descriptor_.reset();
    stream_descriptor_.reset();
    attributes_.reset();
  }
  // Outside the lock: the stream joins its delivery thread and drops its
  // reference to this source.
  if (stream) stream->shutdown();
  if (queue) queue->Shutdown();
  return S_OK;
}

// ---------------------------------------------------------------------------
// State machine

STDMETHODIMP MediaSource::Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                                const PROPVARIANT* position) {
  if (descriptor == nullptr) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  if (time_format != nullptr && !IsEqualGUID(*time_format, GUID_NULL)) return MF_E_UNSUPPORTED_TIME_FORMAT;
  if (position != nullptr && position->vt != VT_EMPTY && position->vt != VT_I8) return MF_E_UNSUPPORTED_TIME_FORMAT;
  StartRequest request;
  HRESULT result = read_start_request(*descriptor, request);
  if (FAILED(result)) return result;
  // A live source has no positions: every start begins now, on the clock the
  // samples are stamped with, and both start events say when.
  PROPVARIANT started_at;
  PropVariantInit(&started_at);
  started_at.vt = VT_I8;
  started_at.hVal.QuadPart = MFGetSystemTime();
  if (request.selected) {
    const MediaEventType announcement = stream_running_ ? MEUpdatedStream : MENewStream;
    result = queue_->QueueEventParamUnk(announcement, GUID_NULL, S_OK, static_cast<IMFMediaStream*>(stream_.get()));
    if (SUCCEEDED(result)) result = stream_->start(request.format, started_at);
    if (FAILED(result)) return result;
    stream_running_ = true;
  } else {
    stream_->deselect();
    stream_running_ = false;
  }
  state_ = State::Started;
  return queue_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &started_at);
}

// The Frame Server's sources cannot pause (nor do their characteristics say
// they can): a client stops and starts again.
STDMETHODIMP MediaSource::Pause() {
  std::lock_guard lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  return MF_E_INVALID_STATE_TRANSITION;
}

STDMETHODIMP MediaSource::Stop() {
  std::lock_guard lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  if (stream_running_) {
    const HRESULT stopped = stream_->stop();
    if (FAILED(stopped)) return stopped;
  }
  state_ = State::Stopped;
  return queue_->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
}

STDMETHODIMP MediaSource::GetCharacteristics(DWORD* characteristics) {
  if (characteristics == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  *characteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}

STDMETHODIMP MediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  *descriptor = nullptr;
  std::lock_guard lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  return descriptor_->Clone(descriptor);
}

// ---------------------------------------------------------------------------
// Attributes (IMFMediaSourceEx)

STDMETHODIMP MediaSource::GetSourceAttributes(IMFAttributes** attributes) {
  if (attributes == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *attributes = nullptr;
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  camera::hand_out(attributes_.get(), attributes);
  return S_OK;
}

STDMETHODIMP MediaSource::GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) {
  if (attributes == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *attributes = nullptr;
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  if (stream_id != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  // The stream descriptor is the stream's attribute store.
  camera::hand_out(static_cast<IMFAttributes*>(stream_descriptor_.get()), attributes);
  return S_OK;
}

// Pictures are made in system memory; a Direct3D device is not needed.
STDMETHODIMP MediaSource::SetD3DManager(IUnknown*) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// Services (IMFGetService): none

STDMETHODIMP MediaSource::GetService(REFGUID, REFIID, LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::lock_guard lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  return MF_E_UNSUPPORTED_SERVICE;
}

// ---------------------------------------------------------------------------
// The system's sample allocator (IMFSampleAllocatorControl)

STDMETHODIMP MediaSource::SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) {
  std::lock_guard lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  if (output_stream_id != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  ComPtr<IMFVideoSampleAllocatorEx> video_allocator;
  if (allocator != nullptr) {
    const HRESULT found = allocator->QueryInterface(IID_IMFVideoSampleAllocatorEx, video_allocator.put_void());
    if (FAILED(found)) return found;
  }
  return stream_->use_allocator(std::move(video_allocator));
}

// The stream takes its samples from the allocator the system provides (in
// the Frame Server: memory its clients' processes can read, so no copy).
STDMETHODIMP MediaSource::GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id, int* usage) {
  if (input_stream_id == nullptr || usage == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  if (output_stream_id != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  *input_stream_id = output_stream_id;
  *usage = static_cast<int>(AllocatorUsage::UsesProvidedAllocator);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Camera controls (IKsControl): none

HRESULT MediaSource::no_controls(ULONG* returned) {
  if (returned != nullptr) *returned = 0;
  std::lock_guard lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

STDMETHODIMP MediaSource::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG* returned) {
  return no_controls(returned);
}
STDMETHODIMP MediaSource::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG* returned) { return no_controls(returned); }
STDMETHODIMP MediaSource::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG* returned) { return no_controls(returned); }

// ---------------------------------------------------------------------------
// COM and events

STDMETHODIMP MediaSource::QueryInterface(REFIID iid, void** out) {
  if (camera::is_null(iid) || out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFMediaEventGenerator) ||
      IsEqualIID(iid, IID_IMFMediaSource) || IsEqualIID(iid, IID_IMFMediaSourceEx)) {
    return camera::answer<IMFMediaSourceEx>(this, out);
  }
  if (IsEqualIID(iid, IID_IMFGetService)) return camera::answer<IMFGetService>(this, out);
  if (IsEqualIID(iid, kIidSampleAllocatorControl)) return camera::answer<ISampleAllocatorControl>(this, out);
  if (IsEqualIID(iid, kIidKsControl)) return camera::answer<IKsControlInterface>(this, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ComPtr<IMFMediaEventQueue> MediaSource::event_queue() {
  std::lock_guard lock(mutex_);
  return queue_;
}

STDMETHODIMP MediaSource::GetEvent(DWORD flags, IMFMediaEvent** event) {
  // Without the lock: a blocking wait must not hold up Stop or Shutdown.
  ComPtr<IMFMediaEventQueue> queue = event_queue();
  return queue ? queue->GetEvent(flags, event) : MF_E_SHUTDOWN;
}

STDMETHODIMP MediaSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  ComPtr<IMFMediaEventQueue> queue = event_queue();
  return queue ? queue->BeginGetEvent(callback, state) : MF_E_SHUTDOWN;
}

STDMETHODIMP MediaSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  ComPtr<IMFMediaEventQueue> queue = event_queue();
  return queue ? queue->EndGetEvent(result, event) : MF_E_SHUTDOWN;
}

STDMETHODIMP MediaSource::QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                     const PROPVARIANT* value) {
  ComPtr<IMFMediaEventQueue> queue = event_queue();
  return queue ? queue->QueueEventParamVar(type, extended, status, value) : MF_E_SHUTDOWN;
}

}  // namespace quillonex::mfcam
