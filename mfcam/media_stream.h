// The Media Foundation camera's one video stream: answers RequestSample with
// MEMediaSample events, strictly in the order of the requests, each carrying
// one picture read from the shared frame section (or the placeholder) in the
// current format, stamped with the system's monotonic 100-ns clock. The
// current format is the one the stream's type handler holds when the
// picture is made, so a client that chooses another type while running
// gets it from the next picture on.
//
// State and events are driven by the media source (media_source.h), which
// serialises start, pause, stop and shutdown under its own lock. The stream
// keeps a reference to the source until shutdown (Media Foundation breaks
// that cycle there: every client calls Shutdown).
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
#include <condition_variable>

#include "camera/com_base.h"
#include "mfcam/mf_headers.h"
#include "mfcam/stream_formats.h"
#include "platform/thread.h"

namespace quillonex::mfcam {

class MediaStream final : public camera::RefCounted<IMediaStream2> {
 public:
  // A stream of `source` described by `descriptor`, stopped.
  static HRESULT create(IMFMediaSource* source, IMFStreamDescriptor* descriptor, ComPtr<MediaStream>& out);

  // Called by the source only. start queues MEStreamStarted (with
  // `position`) and delivers from then on in `format`; pause keeps the
  // requests for later (MEStreamPaused); stop drops them (MEStreamStopped);
  // deselect drops them without an event (a Start that left the stream out).
  HRESULT start(const StreamFormat& format, const PROPVARIANT* position);
  HRESULT pause();
  HRESULT stop();
  void deselect();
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
  void deliver_samples();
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
  // Set at creation and kept for the stream's life (the delivery thread
  // reads its type handler without the lock; Media Foundation's objects
  // are free-threaded).
  ComPtr<IMFStreamDescriptor> descriptor_;

  // Read by the delivery thread's waits without the lock.
  std::atomic<bool> delivering_{false};
  std::unique_ptr<platform::SizedThread> thread_;
};

}  // namespace quillonex::mfcam
