// MFCreateVirtualCamera, resolved at run time from mfsensorgroup.dll
// (Windows 11, build 22000 and later): on Windows 10 and under Wine the
// function is missing and the table says so. The virtual camera interface
// is declared here from Microsoft's documentation of IMFVirtualCamera
// (mfvirtualcamera.h, which the toolchain lacks): its methods in their
// documented order after IMFAttributes; only Start and Shutdown are called.
//
// The camera is a COM object: the thread that creates it joins the
// multithreaded apartment for as long as it holds the camera (a thread
// already in an apartment stays in its own).
#include "platform/virtual_camera.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <mfobjects.h>

#include <new>

namespace quillonex::platform {

namespace {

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

// Resolved once; the library stays loaded for the life of the process.
CreateVirtualCamera resolve() {
  static const CreateVirtualCamera create = [] {
    HMODULE library = LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return CreateVirtualCamera{nullptr};
    return reinterpret_cast<CreateVirtualCamera>(
        reinterpret_cast<void*>(GetProcAddress(library, "MFCreateVirtualCamera")));
  }();
  return create;
}

// What the table's camera handle points at.
struct HeldCamera {
  VirtualCameraInterface* camera = nullptr;
  bool apartment_joined = false;  // CoUninitialize when let go
};

// KSCATEGORY_VIDEO_CAMERA: the cameras Media Foundation lists. DirectShow's
// video input devices are those of KSCATEGORY_VIDEO and KSCATEGORY_CAPTURE,
// the other two defaults.
constexpr GUID kVideoCameraCategory = {0xE5323777, 0xF976, 0x4F5B, {0x9B, 0x55, 0xB9, 0x46, 0x99, 0xC4, 0x6E, 0x44}};

std::int32_t create_camera(const VirtualCameraRequest& request, void** camera) {
  *camera = nullptr;
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool joined = SUCCEEDED(apartment);
  VirtualCameraInterface* created = nullptr;
  // No categories: the system's defaults.
  const bool video_camera_only = request.categories == CameraCategories::kVideoCameraOnly;
  const HRESULT result = resolve()(request.type, request.lifetime, request.access, request.friendly_name.c_str(),
                                   request.source_id.c_str(), video_camera_only ? &kVideoCameraCategory : nullptr,
                                   video_camera_only ? 1 : 0, &created);
  auto* held = SUCCEEDED(result) && created != nullptr ? new (std::nothrow) HeldCamera{created, joined} : nullptr;
  if (held == nullptr) {
    if (created != nullptr) created->Release();
    if (joined) CoUninitialize();
    return FAILED(result) ? result : E_OUTOFMEMORY;
  }
  *camera = held;
  return result;
}

std::int32_t start_camera(void* camera) {
  // No callback: Start returns once the camera is listed.
  return static_cast<HeldCamera*>(camera)->camera->Start(nullptr);
}

void remove_camera(void* camera) {
  // A session camera is gone once shut down; the reference goes with it.
  auto* held = static_cast<HeldCamera*>(camera);
  held->camera->Shutdown();
  held->camera->Release();
  if (held->apartment_joined) CoUninitialize();
  delete held;
}

}  // namespace

VirtualCameraApi system_virtual_camera_api() {
  VirtualCameraApi api;
  if (resolve() == nullptr) {
    api.unavailable =
        "MFCreateVirtualCamera is not available (it needs Windows 11); programs that list DirectShow cameras "
        "still see Harbinova";
    return api;
  }
  api.create = create_camera;
  api.start = start_camera;
  api.remove = remove_camera;
  return api;
}

}  // namespace quillonex::platform
