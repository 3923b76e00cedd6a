// The Media Foundation camera's media source: one live video stream
// (media_stream.h) in the formats of stream_formats.h, the source's state
// machine and its events, as the Frame Server expects of a custom source:
//
//   Start     from any state but shut down: MENewStream for a stream not
//             running before (MEUpdatedStream otherwise), MEStreamStarted on
//             the stream, MESourceStarted; both carry the start time
//             (VT_I8, the system clock the samples are stamped with).
//             Starting twice restarts.
//   Pause     never (a live camera has no pause; the characteristics say
//             so): MF_E_INVALID_STATE_TRANSITION.
//   Stop      from any state: MEStreamStopped, MESourceStopped; requests
//             are dropped and no sample follows.
//   Shutdown  once; afterwards every call answers MF_E_SHUTDOWN.
//
// Beside IMFMediaSourceEx (source and stream attributes; the source's store
// starts as a copy of its activation object's, where the Frame Server puts
// the device's symbolic link and, from the virtual camera, the session and
// user that published it, whose pictures the stream then shows:
// platform/win32/publisher_attributes.h) the Frame Server asks for IMFGetService (no
// service is offered), IMFSampleAllocatorControl (it hands the stream an
// allocator of memory its clients can read) and IKsControl (the camera's
// controls: this camera has none, so every property set is reported as not
// found).
//
// Threads: any (free-threaded); one lock serialises the state machine. Lives
// until the last reference goes; the stream holds one until Shutdown.
#pragma once

#include <mutex>

#include "camera/com_base.h"
#include "mfcam/media_stream.h"
#include "mfcam/mf_headers.h"

namespace quillonex::mfcam {

class MediaSource final
    : public camera::RefCounted<IMFMediaSourceEx, IMFGetService, ISampleAllocatorControl, IKsControlInterface> {
 public:
  // A stopped source whose attribute store holds a copy of `activation`'s
  // items (null: none).
  static HRESULT create(IMFAttributes* activation, ComPtr<IMFMediaSource>& out);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  // IMFMediaEventGenerator
  STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) override;
  // IMFMediaSource
  STDMETHODIMP GetCharacteristics(DWORD* characteristics) override;
  STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
  STDMETHODIMP Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                     const PROPVARIANT* position) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Shutdown() override;
  // IMFMediaSourceEx
  STDMETHODIMP GetSourceAttributes(IMFAttributes** attributes) override;
  STDMETHODIMP GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) override;
  STDMETHODIMP SetD3DManager(IUnknown* manager) override;
  // IMFGetService
  STDMETHODIMP GetService(REFGUID service, REFIID iid, LPVOID* out) override;
  // IMFSampleAllocatorControl
  STDMETHODIMP SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) override;
  STDMETHODIMP GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id, int* usage) override;
  // IKsControl
  STDMETHODIMP KsProperty(PKSPROPERTY property, ULONG property_bytes, LPVOID data, ULONG data_bytes,
                          ULONG* returned) override;
  STDMETHODIMP KsMethod(PKSMETHOD method, ULONG method_bytes, LPVOID data, ULONG data_bytes,
                        ULONG* returned) override;
  STDMETHODIMP KsEvent(PKSEVENT event, ULONG event_bytes, LPVOID data, ULONG data_bytes, ULONG* returned) override;

 private:
  enum class State { Stopped, Started, ShutDown };

  MediaSource() = default;
  HRESULT initialise(IMFAttributes* activation);
  ComPtr<IMFMediaEventQueue> event_queue();
  HRESULT no_controls(ULONG* returned);

  std::mutex mutex_;
  State state_ = State::Stopped;
  bool stream_running_ = false;  // started and neither stopped nor left out since
  ComPtr<IMFMediaEventQueue> queue_;
  ComPtr<IMFAttributes> attributes_;
  ComPtr<IMFStreamDescriptor> stream_descriptor_;
  ComPtr<IMFPresentationDescriptor> descriptor_;
  ComPtr<MediaStream> stream_;
};

}  // namespace quillonex::mfcam
