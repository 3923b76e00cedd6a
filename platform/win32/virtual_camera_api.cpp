// MFCreateVirtualCamera, resolved at run time from mfsensorgroup.dll
// (Windows 11, build 22000 and later): on Windows 10 and under Wine the
// function is missing and the table says so. Of the camera interface
// (virtual_camera_interface.h) only its attributes, Start and Shutdown are
// used: before Start the camera is given the session and the user SID of this
// receiver, which the system hands to the source with its activation
// object's attributes (object_security.h).
//
// The camera is a COM object: the thread that creates it joins the
// multithreaded apartment for as long as it holds the camera (a thread
// already in an apartment stays in its own).
#include "platform/win32/virtual_camera_interface.h"

#include <new>
#include <optional>
#include <utility>

#include "platform/win32/object_name.h"
#include "platform/win32/object_security.h"
#include "platform/win32/wide_text.h"

namespace quillonex::platform::win32 {

namespace {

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

// The function the table's create calls (virtual_camera_api_over).
CreateVirtualCamera table_create = nullptr;

// What the table's camera handle points at.
struct HeldCamera {
  VirtualCameraInterface* camera = nullptr;
  bool apartment_joined = false;  // CoUninitialize when let go
};

// KSCATEGORY_VIDEO_CAMERA: the cameras Media Foundation lists. DirectShow's
// video input devices are those of KSCATEGORY_VIDEO and KSCATEGORY_CAPTURE,
// the other two defaults.
constexpr GUID kVideoCameraCategory = {0xE5323777, 0xF976, 0x4F5B, {0x9B, 0x55, 0xB9, 0x46, 0x99, 0xC4, 0x6E, 0x44}};

// Names this receiver's session and user on the camera. Without them the
// source shows its placeholder (it has no other way to this session's
// pictures), so a failure is the camera's failure.
HRESULT name_publisher(VirtualCameraInterface& camera) {
  const std::optional<std::uint32_t> session = own_session();
  auto user = current_user_sid_text();
  if (!session || !user) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT result = camera.SetUINT32(kPublisherSessionAttribute, *session);
  if (SUCCEEDED(result)) result = camera.SetString(kPublisherUserAttribute, wide_from_utf8(*user).c_str());
  return result;
}

std::int32_t create_camera(const VirtualCameraRequest& request, void** camera) {
  *camera = nullptr;
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool joined = SUCCEEDED(apartment);
  VirtualCameraInterface* created = nullptr;
  // No categories: the system's defaults.
  const bool video_camera_only = request.categories == CameraCategories::kVideoCameraOnly;
  HRESULT result = table_create(request.type, request.lifetime, request.access, request.friendly_name.c_str(),
                                request.source_id.c_str(), video_camera_only ? &kVideoCameraCategory : nullptr,
                                video_camera_only ? 1 : 0, &created);
  if (SUCCEEDED(result) && created != nullptr) result = name_publisher(*created);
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

VirtualCameraApi virtual_camera_api_over(CreateVirtualCamera create, std::string unavailable) {
  VirtualCameraApi api;
  table_create = create;
  if (create == nullptr) {
    api.unavailable = std::move(unavailable);
    return api;
  }
  api.create = create_camera;
  api.start = start_camera;
  api.remove = remove_camera;
  return api;
}

}  // namespace quillonex::platform::win32

namespace quillonex::platform {

VirtualCameraApi system_virtual_camera_api() {
  return win32::virtual_camera_api_over(
      win32::resolve(),
      "MFCreateVirtualCamera is not available (it needs Windows 11); programs that list DirectShow cameras "
      "still see Harbinova");
}

}  // namespace quillonex::platform
