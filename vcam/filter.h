// The virtual camera's DirectShow source filter: one live source with one
// output pin ("Capture"), the negotiated format, the connection to the
// downstream pin and the push thread while streaming.
//
// Created by the class factory; lives until its last reference goes (the pin
// shares that count, see capture_pin.h). Graph threads call it concurrently:
// one mutex guards its state, held briefly and never while calling into the
// downstream pin or while joining the push thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "camera/com_base.h"
#include "vcam/dshow_headers.h"
#include "vcam/push_thread.h"
#include "vcam/video_format.h"

namespace quillonex::vcam {

class CapturePin;

// Creates a filter with its defaults and returns its QueryInterface(iid, out).
HRESULT create_filter(REFIID iid, void** out);

class Filter final : public camera::RefCounted<IBaseFilter, IAMFilterMiscFlags> {
 public:
  Filter();
  ~Filter() override;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  // IPersist
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* vendor_info) override;
  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

  // ---- Used by the pin --------------------------------------------------
  VideoFormat current_format();
  void set_current_format(const VideoFormat& format);
  bool is_connected();
  // The format agreed with the downstream pin (only meaningful while connected).
  VideoFormat connected_format();
  // The downstream pin with a reference, or null.
  camera::ComPtr<IPin> connected_pin();
  // Stores a finished negotiation (releasing any earlier connection).
  void store_connection(const VideoFormat& format, camera::ComPtr<IPin> pin, camera::ComPtr<IMemInputPin> input,
                        camera::ComPtr<IMemAllocator> allocator);
  // Stops the push thread and forgets the downstream pin and its allocator.
  void drop_connection();

 private:
  HRESULT start_streaming_locked();
  void stop_streaming();
  CapturePin& pin();

  std::mutex mutex_;
  std::wstring name_;
  // Not counted: the graph holds the filter, and a filter that held its
  // graph would keep both alive forever. The graph calls
  // JoinFilterGraph(null) before it goes.
  IFilterGraph* graph_ = nullptr;
  camera::ComPtr<IReferenceClock> clock_;
  FILTER_STATE state_ = State_Stopped;
  VideoFormat format_ = kDefaultFormat;
  // SetFormat may change format_ while connected; samples keep the format
  // the downstream pin agreed to and sized its buffers for.
  VideoFormat connected_format_ = kDefaultFormat;
  camera::ComPtr<IPin> connected_;
  camera::ComPtr<IMemInputPin> input_;
  camera::ComPtr<IMemAllocator> allocator_;
  RunningFlag running_;
  // Shared with the push thread while it runs; one per streaming run.
  SharedStreamTime stream_time_;
  PushThread push_thread_;
  std::unique_ptr<CapturePin> pin_;
};

}  // namespace quillonex::vcam
