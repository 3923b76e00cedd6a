#include "mfcam/media_stream.h"

#include <chrono>
#include <exception>
#include <span>
#include <string>

#include "camera/frame_fill.h"
#include "camera/frame_reader.h"
#include "camera/live_watch.h"
#include "camera/picture_wait.h"
#include "platform/debug_output.h"

namespace quillonex::mfcam {

namespace {

constexpr std::size_t kDeliveryThreadStack = 256 * 1024;
constexpr char kDeliveryThreadName[] = "quillonex-mfcam-stream";
constexpr char kLogTarget[] = "quillonex_mfcam";

// The pictures' caches of one delivery thread.
struct Placeholders {
  camera::PlaceholderCache rgb32;
  camera::Nv12PlaceholderCache nv12;
};

// One picture in `format` from `section` (null: the placeholder) in a new
// sample; null when memory runs out.
ComPtr<IMFSample> fill_new_sample(const StreamFormat& format, const void* section, Placeholders& placeholders) {
  const DWORD size = sample_bytes(format);
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(MFCreateMemoryBuffer(size, buffer.put()))) return nullptr;
  BYTE* bytes = nullptr;
  DWORD capacity = 0;
  if (FAILED(buffer->Lock(&bytes, &capacity, nullptr)) || bytes == nullptr) return nullptr;
  if (capacity >= size) {
    const std::span<std::uint8_t> memory(bytes, size);
    if (format.subtype == SampleFormat::Nv12) {
      camera::fill_nv12_sample(section, placeholders.nv12, {memory, format.width, format.height});
    } else {
      camera::fill_sample(section, placeholders.rgb32, {memory, format.width, format.height, 32, false});
    }
  }
  buffer->Unlock();
  if (capacity < size || FAILED(buffer->SetCurrentLength(size))) return nullptr;
  ComPtr<IMFSample> sample;
  if (FAILED(MFCreateSample(sample.put())) || FAILED(sample->AddBuffer(buffer.get()))) return nullptr;
  return sample;
}

// The format a client has chosen on the stream's type handler since the
// stream started (a Source Reader sets it there while running), or
// `started_with` when it names none of ours.
StreamFormat current_format(IMFStreamDescriptor& descriptor, const StreamFormat& started_with) {
  ComPtr<IMFMediaTypeHandler> handler;
  ComPtr<IMFMediaType> type;
  if (FAILED(descriptor.GetMediaTypeHandler(handler.put())) || FAILED(handler->GetCurrentMediaType(type.put()))) {
    return started_with;
  }
  return format_of(*type).value_or(started_with);
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

HRESULT MediaStream::create(IMFMediaSource* source, IMFStreamDescriptor* descriptor, ComPtr<MediaStream>& out) {
  auto stream = ComPtr<MediaStream>::adopt(new (std::nothrow) MediaStream());
  if (!stream) return E_OUTOFMEMORY;
  const HRESULT created = MFCreateEventQueue(stream->queue_.put());
  if (FAILED(created)) return created;
  stream->source_ = ComPtr<IMFMediaSource>::share(source);
  stream->descriptor_ = ComPtr<IMFStreamDescriptor>::share(descriptor);
  out = std::move(stream);
  return S_OK;
}

MediaStream::~MediaStream() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  delivering_.store(false);
  wake_.notify_all();
  thread_.reset();
  if (queue_) queue_->Shutdown();
}

void MediaStream::shutdown() {
  ComPtr<IMFMediaSource> source;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    state_ = StreamState::Stopped;
    requests_.clear();
    source = std::move(source_);
  }
  delivering_.store(false);
  wake_.notify_all();
  // Outside the lock: the thread may be waiting for it to queue a sample.
  thread_.reset();
  if (queue_) queue_->Shutdown();
}

// ---------------------------------------------------------------------------
// State, driven by the source

HRESULT MediaStream::start(const StreamFormat& format, const PROPVARIANT* position) {
  std::lock_guard lock(mutex_);
  if (ending_) return MF_E_SHUTDOWN;
  if (!thread_) {
    try {
      thread_ = platform::start_thread(kDeliveryThreadStack, kDeliveryThreadName, [this] { deliver_samples(); });
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (!thread_) return E_FAIL;
  }
  const HRESULT queued = queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, position);
  if (FAILED(queued)) return queued;
  state_ = StreamState::Running;
  selected_ = true;
  format_ = format;
  ++generation_;
  first_since_start_ = true;
  delivering_.store(true);
  wake_.notify_all();
  return S_OK;
}

HRESULT MediaStream::pause() {
  std::lock_guard lock(mutex_);
  if (ending_) return MF_E_SHUTDOWN;
  state_ = StreamState::Paused;
  delivering_.store(false);
  return queue_->QueueEventParamVar(MEStreamPaused, GUID_NULL, S_OK, nullptr);
}

HRESULT MediaStream::stop() {
  std::lock_guard lock(mutex_);
  if (ending_) return MF_E_SHUTDOWN;
  state_ = StreamState::Stopped;
  ++generation_;
  requests_.clear();
  delivering_.store(false);
  return queue_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

void MediaStream::deselect() {
  std::lock_guard lock(mutex_);
  state_ = StreamState::Stopped;
  selected_ = false;
  ++generation_;
  requests_.clear();
  delivering_.store(false);
}

// ---------------------------------------------------------------------------
// Delivery thread

bool MediaStream::hand_out(IMFSample& sample, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (ending_ || state_ != StreamState::Running || generation != generation_ || requests_.empty()) return false;
  ComPtr<IUnknown> token = std::move(requests_.front());
  requests_.pop_front();
  if (token) sample.SetUnknown(MFSampleExtension_Token, token.get());
  if (first_since_start_) sample.SetUINT32(MFSampleExtension_Discontinuity, TRUE);
  first_since_start_ = false;
  // The system's monotonic clock (the performance counter in 100-ns units);
  // two samples in one tick still get increasing times.
  const LONGLONG now = MFGetSystemTime();
  const LONGLONG time = now > previous_time_ ? now : previous_time_ + 1;
  previous_time_ = time;
  sample.SetSampleTime(time);
  sample.SetSampleDuration(kFrameDuration);
  sample.SetUINT32(MFSampleExtension_CleanPoint, TRUE);
  queue_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, &sample);
  return true;
}

void MediaStream::deliver_samples() {
  try {
    camera::SharedFrameReader reader = camera::SharedFrameReader::open_read_only();
    Placeholders placeholders;
    camera::LiveWatch watch;
    auto last_sample = camera::LiveWatch::Clock::now();
    std::uint64_t iteration = 0;
    for (;;) {
      StreamFormat format;
      std::uint64_t generation = 0;
      bool first = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return ending_ || (state_ == StreamState::Running && !requests_.empty()); });
        if (ending_) return;
        format = format_;
        generation = generation_;
        first = first_since_start_;
      }
      // While no receiver publishes, the section is looked for again about
      // every third of a second (every tenth sample).
      if (iteration % 10 == 0) {
        if (!reader.is_open()) reader = camera::SharedFrameReader::open_read_only();
        reader.open_event();
      }
      if (!first) camera::wait_for_next_picture(reader, watch, last_sample, delivering_);
      camera::observe_section(reader, watch);
      last_sample = camera::LiveWatch::Clock::now();
      // A picture whose publisher has gone is not shown as if it were live.
      const void* section = watch.is_stale(last_sample) ? nullptr : reader.section();
      ComPtr<IMFSample> sample = fill_new_sample(current_format(*descriptor_, format), section, placeholders);
      ++iteration;
      if (!sample) {
        Sleep(5);
        continue;
      }
      if (hand_out(*sample, generation)) watch.delivered();
    }
  } catch (const std::exception& error) {
    platform::debug_output(kLogTarget, std::string("the stream's delivery ended: ") + error.what());
  } catch (...) {
    platform::debug_output(kLogTarget, "the stream's delivery ended by an unknown exception");
  }
}

// ---------------------------------------------------------------------------
// COM

STDMETHODIMP MediaStream::QueryInterface(REFIID iid, void** out) {
  if (camera::is_null(iid) || out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFMediaEventGenerator) ||
      IsEqualIID(iid, IID_IMFMediaStream) || IsEqualIID(iid, kIidMediaStream2)) {
    return camera::answer<IMediaStream2>(this, out);
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ComPtr<IMFMediaEventQueue> MediaStream::event_queue() {
  std::lock_guard lock(mutex_);
  if (ending_) return nullptr;
  return queue_;
}

STDMETHODIMP MediaStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
  // Without the lock: a blocking wait must not stop the source driving us.
  ComPtr<IMFMediaEventQueue> queue = event_queue();
  return queue ? queue->GetEvent(flags, event) : MF_E_SHUTDOWN;
}

STDMETHODIMP MediaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  ComPtr<IMFMediaEventQueue> queue = event_queue();
  return queue ? queue->BeginGetEvent(callback, state) : MF_E_SHUTDOWN;
}

STDMETHODIMP MediaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  ComPtr<IMFMediaEventQueue> queue = event_queue();
  return queue ? queue->EndGetEvent(result, event) : MF_E_SHUTDOWN;
}

STDMETHODIMP MediaStream::QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                     const PROPVARIANT* value) {
  ComPtr<IMFMediaEventQueue> queue = event_queue();
  return queue ? queue->QueueEventParamVar(type, extended, status, value) : MF_E_SHUTDOWN;
}

STDMETHODIMP MediaStream::GetMediaSource(IMFMediaSource** source) {
  if (source == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *source = nullptr;
  if (ending_) return MF_E_SHUTDOWN;
  camera::hand_out(source_.get(), source);
  return S_OK;
}

STDMETHODIMP MediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *descriptor = nullptr;
  if (ending_) return MF_E_SHUTDOWN;
  camera::hand_out(descriptor_.get(), descriptor);
  return S_OK;
}

STDMETHODIMP MediaStream::RequestSample(IUnknown* token) {
  return camera::guard_allocation([&]() -> HRESULT {
    std::lock_guard lock(mutex_);
    if (ending_) return MF_E_SHUTDOWN;
    if (!selected_) return MF_E_INVALIDREQUEST;
    if (state_ == StreamState::Stopped) return MF_E_MEDIA_SOURCE_WRONGSTATE;
    // Paused: kept, and answered once the stream runs again.
    requests_.push_back(ComPtr<IUnknown>::share(token));
    wake_.notify_all();
    return S_OK;
  });
}

STDMETHODIMP MediaStream::SetStreamState(int state) {
  StreamFormat format;
  {
    std::lock_guard lock(mutex_);
    if (ending_) return MF_E_SHUTDOWN;
    if (state == static_cast<int>(state_)) return S_OK;
    format = format_;
  }
  switch (static_cast<StreamState>(state)) {
    case StreamState::Stopped:
      return stop();
    case StreamState::Paused:
      return pause();
    case StreamState::Running:
      return start(format, nullptr);
  }
  return E_INVALIDARG;
}

STDMETHODIMP MediaStream::GetStreamState(int* state) {
  if (state == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (ending_) return MF_E_SHUTDOWN;
  *state = static_cast<int>(state_);
  return S_OK;
}

}  // namespace quillonex::mfcam
