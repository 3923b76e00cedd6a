// The Windows, COM and Media Foundation headers the Media Foundation camera
// builds against, in one order (the cameras' shared set first, which fixes the
// macros the system headers need), and what the toolchain's headers lack, declared here
// from Microsoft's public documentation of Media Foundation:
//  - IMFMediaStream2 (a stream whose state the Frame Server can set);
//  - the device-stream attributes the Frame Server reads from a custom
//    media source's stream;
//  - IKsControl, the interface of a camera's controls (the toolchain's ks.h
//    declares it only under conditions our header order does not meet);
//  - IMFSampleAllocatorControl, through which the Frame Server hands a
//    source's stream the allocator of memory its clients can read.
#pragma once

#include "camera/com_headers.h"

// ks.h and ksmedia.h build only after DirectShow's declarations.
#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

namespace quillonex::mfcam {

// ---- IMFMediaStream2 ------------------------------------------------------

enum class StreamState : int { Stopped = 0, Paused = 1, Running = 2 };  // MF_STREAM_STATE

inline constexpr GUID kIidMediaStream2 = {0xC5BC37D6, 0x75C7, 0x46A1, {0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23, 0xC2, 0x0F}};

struct IMediaStream2 : public IMFMediaStream {
  virtual HRESULT STDMETHODCALLTYPE SetStreamState(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamState(int* value) = 0;
};

// ---- IMFSampleAllocatorControl --------------------------------------------

enum class AllocatorUsage : int { UsesProvidedAllocator = 0, UsesCustomAllocator = 1, DoesNotAllocate = 2 };

inline constexpr GUID kIidSampleAllocatorControl = {0xDA62B958, 0x3A38, 0x4A97, {0xBD, 0x27, 0x14, 0x9C, 0x64, 0x0C, 0x07, 0x71}};

struct ISampleAllocatorControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id,
                                                      int* usage) = 0;
};

// ---- IKsControl -----------------------------------------------------------

inline constexpr GUID kIidKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

struct IKsControlInterface : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG property_bytes, LPVOID data,
                                               ULONG data_bytes, ULONG* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG method_bytes, LPVOID data, ULONG data_bytes,
                                             ULONG* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG event_bytes, LPVOID data, ULONG data_bytes,
                                            ULONG* returned) = 0;
};

// Stream attributes of a device source.
inline constexpr GUID kDeviceStreamCategory = {0x2939E7B8, 0xA62E, 0x4579, {0xB6, 0x74, 0xD4, 0x07, 0x3D, 0xFA, 0xBB, 0xBA}};
inline constexpr GUID kDeviceStreamId = {0x11BD5120, 0xD124, 0x446B, {0x88, 0xE6, 0x17, 0x06, 0x02, 0x57, 0xFF, 0xF9}};
inline constexpr GUID kDeviceStreamFrameServerShared = {0x1CB378E9, 0xB279, 0x41D4, {0xAF, 0x97, 0x34, 0xA2, 0x43, 0xE6, 0x83, 0x20}};
inline constexpr GUID kDeviceStreamFrameSourceTypes = {0x17145FD1, 0x1B2B, 0x423C, {0x80, 0x01, 0x2B, 0x68, 0x33, 0xED, 0x35, 0x88}};
inline constexpr UINT32 kFrameSourceTypeColor = 0x0001;
// PINNAME_VIDEO_CAPTURE: the stream a capture client records.
inline constexpr GUID kPinNameVideoCapture = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

}  // namespace quillonex::mfcam
