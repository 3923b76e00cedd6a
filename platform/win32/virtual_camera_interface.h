// The system's virtual camera as the receiver drives it (Win32 layer only):
// the IMFVirtualCamera interface, declared from Microsoft's documentation
// (mfvirtualcamera.h, which the toolchain lacks: its methods in their
// documented order after IMFAttributes) and MFCreateVirtualCamera's type.
//
// virtual_camera_api_over builds the table of platform/virtual_camera.h over
// a given MFCreateVirtualCamera: the system's (system_virtual_camera_api), or
// a test's stand-in where the system has none (Wine).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <mfobjects.h>

#include "platform/virtual_camera.h"
#include "platform/win32/publisher_attributes.h"

namespace quillonex::platform::win32 {

struct VirtualCameraInterface : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR device_source_info) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProperty(const void* key, ULONG type, const BYTE* data, ULONG bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR name, LPCWSTR subkey, DWORD type, const BYTE* data,
                                                     ULONG bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IUnknown** source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(const GUID* set, ULONG id, ULONG flags, void* payload,
                                                       ULONG payload_bytes, void* data, ULONG data_bytes,
                                                       ULONG* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(const GUID* set, ULONG id, ULONG flags, HANDLE event,
                                                    IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(const GUID* set, ULONG id, ULONG flags, HANDLE semaphore,
                                                        LONG adjustment, IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

using CreateVirtualCamera = HRESULT(WINAPI*)(int type, int lifetime, int access, LPCWSTR friendly_name,
                                             LPCWSTR source_id, const GUID* categories, ULONG category_count,
                                             VirtualCameraInterface** camera);

// The table over `create` (null: the table of a system without virtual
// cameras, with `unavailable` as its reason). One MFCreateVirtualCamera per
// process: the last table built decides which one is called.
VirtualCameraApi virtual_camera_api_over(CreateVirtualCamera create, std::string unavailable = {});

}  // namespace quillonex::platform::win32
