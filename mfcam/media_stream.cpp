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
// Samples of a provided allocator: enough for a client that holds a few
// pictures while the next ones are made.
constexpr DWORD kAllocatorSamples = 8;

// The pictures' caches of one delivery thread.
struct Placeholders {
  camera::PlaceholderCache rgb32;
  camera::Nv12PlaceholderCache nv12;
};

// Writes one picture in `format` from `section` (null: the placeholder)
// into `memory`, whose rows are `pitch` bytes apart (negative: the rows of an
// RGB32 picture go up in memory from its top row at `top_row`).
bool write_picture(const StreamFormat& format, const void* section, Placeholders& placeholders, BYTE* top_row,
                   LONG pitch, std::span<std::uint8_t> memory) {
  if (format.subtype == SampleFormat::Nv12) {
    // Planar YUV is always stored top-down.
    if (pitch < static_cast<LONG>(format.width) || top_row != memory.data()) return false;
    camera::fill_nv12_sample(section, placeholders.nv12,
                             {memory, format.width, format.height, static_cast<std::uint32_t>(pitch)});
    return true;
  }
  const auto row_bytes = static_cast<LONG>(format.width * 4);
  if (pitch >= row_bytes && top_row == memory.data()) {
    camera::fill_sample(section, placeholders.rgb32,
                        {memory, format.width, format.height, 32, false, static_cast<std::uint32_t>(pitch)});
    return true;
  }
  // Bottom-up: the buffer starts at the bottom row.
  if (pitch <= -row_bytes && top_row == memory.data() + std::size_t{format.height - 1} * -pitch) {
    camera::fill_sample(section, placeholders.rgb32,
                        {memory, format.width, format.height, 32, true, static_cast<std::uint32_t>(-pitch)});
    return true;
  }
  return false;
}

// Fills the sample's one buffer: through its 2-D lock at the buffer's own
// pitch (the buffers made here and the system's allocators' are 2-D), or
// packed for a plain buffer.
bool fill_buffer(IMFMediaBuffer& buffer, const StreamFormat& format, const void* section,
                 Placeholders& placeholders) {
  ComPtr<IMF2DBuffer2> two_d;
  if (SUCCEEDED(buffer.QueryInterface(IID_IMF2DBuffer2, two_d.put_void()))) {
    BYTE* top_row = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    if (FAILED(two_d->Lock2DSize(MF2DBuffer_LockFlags_Write, &top_row, &pitch, &start, &length))) return false;
    const bool written = write_picture(format, section, placeholders, top_row, pitch, {start, length});
    two_d->Unlock2D();
    DWORD contiguous = 0;
    return written && SUCCEEDED(two_d->GetContiguousLength(&contiguous)) &&
           SUCCEEDED(buffer.SetCurrentLength(contiguous));
  }
  const DWORD size = sample_bytes(format);
  BYTE* bytes = nullptr;
  DWORD capacity = 0;
  if (FAILED(buffer.Lock(&bytes, &capacity, nullptr)) || bytes == nullptr) return false;
  const bool written = capacity >= size && write_picture(format, section, placeholders, bytes,
                                                         static_cast<LONG>(stride_of(format)), {bytes, size});
  buffer.Unlock();
  return written && SUCCEEDED(buffer.SetCurrentLength(size));
}

// A sample of the stream's own with one 2-D buffer for `format`.
ComPtr<IMFSample> make_sample(const StreamFormat& format) {
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(MFCreate2DMediaBuffer(format.width, format.height, fourcc_of(format), FALSE, buffer.put()))) {
    return nullptr;
  }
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

HRESULT MediaStream::create(IMFMediaSource* source, IMFStreamDescriptor* descriptor,
                            std::optional<platform::SessionUser> publisher, ComPtr<MediaStream>& out) {
  auto stream = ComPtr<MediaStream>::adopt(new (std::nothrow) MediaStream());
  if (!stream) return E_OUTOFMEMORY;
  const HRESULT created = MFCreateEventQueue(stream->queue_.put());
  if (FAILED(created)) return created;
  stream->source_ = ComPtr<IMFMediaSource>::share(source);
  stream->descriptor_ = ComPtr<IMFStreamDescriptor>::share(descriptor);
  stream->publisher_ = std::move(publisher);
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
  ComPtr<IMFVideoSampleAllocatorEx> allocator;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    state_ = StreamState::Stopped;
    requests_.clear();
    source = std::move(source_);
    allocator = std::move(allocator_);
  }
  delivering_.store(false);
  wake_.notify_all();
  // Outside the lock: the thread may be waiting for it to queue a sample.
  thread_.reset();
  prepared_allocator_.reset();
  if (queue_) queue_->Shutdown();
}

// ---------------------------------------------------------------------------
// State, driven by the source

HRESULT MediaStream::run_locked(const StreamFormat& format) {
  if (!thread_) {
    try {
      thread_ = platform::start_thread(kDeliveryThreadStack, kDeliveryThreadName, [this] { deliver_samples(); });
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (!thread_) return E_FAIL;
  }
  state_ = StreamState::Running;
  selected_ = true;
  format_ = format;
  ++generation_;
  first_since_start_ = true;
  delivering_.store(true);
  wake_.notify_all();
  return S_OK;
}

// Requests already accepted stay, to be answered once the stream runs again.
void MediaStream::pause_locked() {
  state_ = StreamState::Paused;
  delivering_.store(false);
}

void MediaStream::stop_locked() {
  state_ = StreamState::Stopped;
  ++generation_;
  requests_.clear();
  delivering_.store(false);
}

HRESULT MediaStream::start(const StreamFormat& format, const PROPVARIANT& started_at) {
  std::lock_guard lock(mutex_);
  if (ending_) return MF_E_SHUTDOWN;
  const HRESULT running = run_locked(format);
  if (FAILED(running)) return running;
  return queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &started_at);
}

HRESULT MediaStream::stop() {
  std::lock_guard lock(mutex_);
  if (ending_) return MF_E_SHUTDOWN;
  stop_locked();
  return queue_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

void MediaStream::deselect() {
  std::lock_guard lock(mutex_);
  stop_locked();
  selected_ = false;
}

HRESULT MediaStream::use_allocator(ComPtr<IMFVideoSampleAllocatorEx> allocator) {
  std::lock_guard lock(mutex_);
  if (ending_) return MF_E_SHUTDOWN;
  allocator_ = std::move(allocator);
  ++allocator_generation_;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Delivery thread

bool MediaStream::hand_out(IMFSample& sample, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (ending_ || state_ != StreamState::Running || generation != generation_ || requests_.empty()) return false;
  ComPtr<IUnknown> token = std::move(requests_.front());
  requests_.pop_front();
  if (token) sample.SetUnknown(MFSampleExtension_Token, token.get());
  sample.SetUINT32(MFSampleExtension_Discontinuity, first_since_start_ ? TRUE : FALSE);
  first_since_start_ = false;
  // The system's monotonic clock (the performance counter in 100-ns units);
  // two samples in one tick still get increasing times.
  const LONGLONG now = MFGetSystemTime();
  const LONGLONG time = now > previous_time_ ? now : previous_time_ + 1;
  previous_time_ = time;
  sample.SetSampleTime(time);
  sample.SetSampleDuration(kFrameDuration);
  sample.SetUINT32(MFSampleExtension_CleanPoint, TRUE);
  // A sample from an allocator comes back with what it carried last time.
  if (!token) sample.DeleteItem(MFSampleExtension_Token);
  queue_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, &sample);
  return true;
}

void MediaStream::deliver_samples() {
  try {
    camera::SharedFrameReader reader = camera::SharedFrameReader::open_read_only(publisher_);
    // The receiver's own section is looked for quietly (it is absent while
    // no receiver runs); one made here for a publisher should not fail.
    if (publisher_ && !reader.is_open()) {
      platform::debug_output(kLogTarget, "the section for the publisher's pictures: " + reader.error());
    }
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
        if (!reader.is_open()) reader = camera::SharedFrameReader::open_read_only(publisher_);
        reader.open_event();
      }
      if (!first) camera::wait_for_next_picture(reader, watch, last_sample, delivering_);
      camera::observe_section(reader, watch);
      last_sample = camera::LiveWatch::Clock::now();
      // A picture whose publisher has gone is not shown as if it were live.
      const void* section = watch.is_stale(last_sample) ? nullptr : reader.section();
      const StreamFormat now_format = current_format(*descriptor_, format);
      ComPtr<IMFSample> sample = new_sample(now_format);
      ComPtr<IMFMediaBuffer> buffer;
      const bool filled = sample && SUCCEEDED(sample->GetBufferByIndex(0, buffer.put())) &&
                          fill_buffer(*buffer, now_format, section, placeholders);
      ++iteration;
      if (!filled) {
        // Out of memory, or every sample of the allocator still with a
        // client: the request waits for the next turn.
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

ComPtr<IMFSample> MediaStream::new_sample(const StreamFormat& format) {
  ComPtr<IMFVideoSampleAllocatorEx> allocator;
  std::uint64_t allocator_generation = 0;
  {
    std::lock_guard lock(mutex_);
    allocator = allocator_;
    allocator_generation = allocator_generation_;
  }
  if (!allocator) return make_sample(format);
  if (allocator_generation != prepared_generation_ || !prepared_allocator_ || !(format == prepared_format_)) {
    // The allocator's samples are made for one media type: prepared again
    // for a new allocator or a new format.
    ComPtr<IMFMediaType> type;
    if (FAILED(create_media_type(format, type))) return nullptr;
    allocator->UninitializeSampleAllocator();
    if (FAILED(allocator->InitializeSampleAllocatorEx(kAllocatorSamples, kAllocatorSamples, nullptr, type.get()))) {
      return nullptr;
    }
    prepared_allocator_ = allocator;
    prepared_generation_ = allocator_generation;
    prepared_format_ = format;
  }
  ComPtr<IMFSample> sample;
  if (FAILED(allocator->AllocateSample(sample.put()))) return nullptr;
  return sample;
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
    // Stopped or paused: refused (a paused stream answers what it accepted
    // before, once it runs again).
    if (state_ != StreamState::Running) return MF_E_MEDIA_SOURCE_WRONGSTATE;
    requests_.push_back(ComPtr<IUnknown>::share(token));
    wake_.notify_all();
    return S_OK;
  });
}

// A state the Frame Server sets itself: changed without an event (the events
// belong to the source's Start and Stop, which it asked for too).
STDMETHODIMP MediaStream::SetStreamState(int state) {
  std::lock_guard lock(mutex_);
  if (ending_) return MF_E_SHUTDOWN;
  if (state == static_cast<int>(state_)) return S_OK;
  switch (static_cast<StreamState>(state)) {
    case StreamState::Stopped:
      stop_locked();
      return S_OK;
    case StreamState::Paused:
      pause_locked();
      return S_OK;
    case StreamState::Running:
      return run_locked(format_);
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
