// The Media Foundation camera's one video stream: answers RequestSample with
// MEMediaSample events, strictly in the order of the requests, each carrying
// one picture read from the shared frame section (or the placeholder) in the
// current format, stamped with the system's monotonic 100-ns clock. The
// current format is the one the stream's type handler holds when the
// picture is made, so a client that chooses another type while running
// gets it from the next picture on.
//
// Samples hold 2-D buffers (the layout video memory and the Frame Server's
// clients use; rows written at the buffer's own pitch). They come from the
// allocator the system provides through the source's
// IMFSampleAllocatorControl when there is one (the Frame Server's, whose
// memory its clients can read without a copy), else the stream makes them.
//
// State and events are driven by the media source (media_source.h), which
// serialises start, stop and shutdown under its own lock; the Frame Server
// may also set the state directly (IMFMediaStream2::SetStreamState), which
// sends no event. Requests are accepted only while the stream runs. The
// stream keeps a reference to the source until shutdown (Media Foundation
// breaks that cycle there: every client calls Shutdown).
//
// Threads: COM calls come from any thread; one delivery thread per stream,
// started at the first start and ended (joined) at shutdown, fills samples
// and queues them. A sample is queued only under the stream's lock while
// the stream runs, so none follows MEStreamStopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <condition_variable>

#include "camera/com_base.h"
#include "mfcam/mf_headers.h"
#include "mfcam/stream_formats.h"
#include "platform/session_user.h"
#include "platform/thread.h"

namespace quillonex::mfcam {

class MediaStream final : public camera::RefCounted<IMediaStream2> {
 public:
  // A stream of `source` described by `descriptor`, stopped, that shows the
  // pictures of `publisher` (the user its activation attributes named: the
  // section made for that user, camera/frame_reader.h), or without one those
  // of the receiver in this process's own session (in session 0: the
  // console session's).
  static HRESULT create(IMFMediaSource* source, IMFStreamDescriptor* descriptor,
                        std::optional<platform::SessionUser> publisher, ComPtr<MediaStream>& out);

  // Called by the source only. start queues MEStreamStarted (with the start
  // time, VT_I8) and delivers from then on in `format`; stop drops the
  // requests (MEStreamStopped); deselect drops them without an event (a
  // Start that left the stream out).
  HRESULT start(const StreamFormat& format, const PROPVARIANT& started_at);
  HRESULT stop();
  void deselect();
  // Samples from `allocator` from the next one on (null: the stream's own).
  HRESULT use_allocator(ComPtr<IMFVideoSampleAllocatorEx> allocator);
  // Ends the delivery thread, shuts the event queue, drops the source.
  void shutdown();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  // IMFMediaEventGenerator
  STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) override;
  // IMFMediaStream
  STDMETHODIMP GetMediaSource(IMFMediaSource** source) override;
  STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
  STDMETHODIMP RequestSample(IUnknown* token) override;
  // IMFMediaStream2
  STDMETHODIMP SetStreamState(int state) override;
  STDMETHODIMP GetStreamState(int* state) override;

 private:
  MediaStream() = default;
  ~MediaStream() override;

  ComPtr<IMFMediaEventQueue> event_queue();
  // The state changes themselves, under the lock, without events.
  HRESULT run_locked(const StreamFormat& format);
  void pause_locked();
  void stop_locked();
  void deliver_samples();
  // A sample for one picture in `format`: from the provided allocator when
  // there is one, else made here; null when none can be had now.
  ComPtr<IMFSample> new_sample(const StreamFormat& format);
  // Queues `sample` for the oldest request if the delivery it was filled
  // for (`generation`) still runs; false when it was dropped.
  bool hand_out(IMFSample& sample, std::uint64_t generation);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;               // shut down: no state but this
  StreamState state_ = StreamState::Stopped;
  bool selected_ = false;             // started since the last deselect
  StreamFormat format_{};
  std::uint64_t generation_ = 0;      // moved on by every start and stop
  bool first_since_start_ = true;     // the next sample is a discontinuity
  std::deque<ComPtr<IUnknown>> requests_;  // tokens (null allowed), oldest first
  LONGLONG previous_time_ = -1;
  ComPtr<IMFMediaEventQueue> queue_;
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFVideoSampleAllocatorEx> allocator_;  // provided by the system, or null
  std::uint64_t allocator_generation_ = 0;       // moved on by every use_allocator
  // Delivery thread only: the allocator as last prepared, and for what.
  ComPtr<IMFVideoSampleAllocatorEx> prepared_allocator_;
  std::uint64_t prepared_generation_ = 0;
  StreamFormat prepared_format_{};
  // Set at creation and kept for the stream's life (the delivery thread
  // reads its type handler without the lock; Media Foundation's objects
  // are free-threaded).
  ComPtr<IMFStreamDescriptor> descriptor_;
  std::optional<platform::SessionUser> publisher_;

  // Read by the delivery thread's waits without the lock.
  std::atomic<bool> delivering_{false};
  std::unique_ptr<platform::SizedThread> thread_;
};

}  // namespace quillonex::mfcam
