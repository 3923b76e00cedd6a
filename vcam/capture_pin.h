// The filter's output pin "Capture": format negotiation (IAMStreamConfig,
// Connect with both allocator paths), the pin category (IKsPropertySet) and
// the ignored quality messages (IQualityControl).
//
// The pin is part of its filter: it is created on first request, lives until
// the filter goes, and its AddRef/Release are the filter's. (A pin and a
// filter that each held the other would never be freed by a program that
// enumerates pins without putting the filter into a graph.) Its state is the
// filter's, under the filter's lock; the pin calls into the downstream pin
// without holding it.
#pragma once

#include "camera/com_base.h"
#include "vcam/dshow_headers.h"
#include "vcam/video_format.h"

namespace quillonex::vcam {

class Filter;

class CapturePin final : public IPin, public IAMStreamConfig, public IKsPropertySet, public IQualityControl {
 public:
  explicit CapturePin(Filter& filter);
  ~CapturePin();
  CapturePin(const CapturePin&) = delete;
  CapturePin& operator=(const CapturePin&) = delete;

  // IUnknown (shared with the filter)
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPin
  STDMETHODIMP Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** type) override;
  STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
  STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

  // IKsPropertySet
  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instance_size, LPVOID data,
                   DWORD data_size) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instance_size, LPVOID data, DWORD data_size,
                   DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;
  STDMETHODIMP SetSink(IQualityControl* sink) override;

 private:
  // Steps after the downstream pin accepted `format`: input pin, allocator,
  // buffer properties, NotifyAllocator, then storing the connection.
  HRESULT complete_connection(IPin* receive_pin, const VideoFormat& format);

  Filter& filter_;
};

}  // namespace quillonex::vcam
