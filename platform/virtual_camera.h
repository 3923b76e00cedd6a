// The camera the receiver publishes to Windows 11 while its virtual camera
// output is on: a software camera that the system's Frame Server serves
// from the Media Foundation camera's source (mfcam/), for programs that list
// Media Foundation cameras alone. The DirectShow camera needs nothing of
// this; it is registered once and reads the same shared section.
//
// The system's calls come as a table (VirtualCameraApi): the real one is
// resolved at run time (Windows 10 and Wine have none, and the programs
// still start there), tests stand in for it. VirtualCameraOutput follows the
// output switch: on publishes the camera, off removes it, and so does its
// destructor (the end of the program). Where the system offers no virtual
// cameras, one log line says so and nothing else happens. On Windows the
// camera is named with this receiver's session and user before it starts, so
// that its source, in the Frame Server's session, shows this user's pictures
// (platform/win32/object_security.h).
//
// VirtualCameraOutput is used by one thread (the one that switches the
// output) and lives as long as the program may publish.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace quillonex::platform {

// The device interface categories the camera is listed under.
enum class CameraCategories {
  // The system's defaults: video camera, video and capture. Programs that
  // list DirectShow capture devices (the video and capture categories) see
  // it as well.
  kSystemDefault,
  // The video camera category alone: what Media Foundation and the Windows
  // Camera app list, and not what DirectShow programs list. A subset of the
  // defaults, so it needs no administrator.
  kVideoCameraOnly,
};

// What the system is asked to create (MFCreateVirtualCamera's arguments).
struct VirtualCameraRequest {
  int type = 0;      // software camera source, the one kind there is
  int lifetime = 0;  // session: gone when removed or when this program ends
  int access = 0;    // the current user only (needs no administrator)
  std::wstring friendly_name;
  std::wstring source_id;  // "{CLSID}" of the media source's class
  CameraCategories categories = CameraCategories::kSystemDefault;
  bool operator==(const VirtualCameraRequest&) const = default;
};

// Harbinova's camera: "Harbinova", served by the Media Foundation camera's
// class ({5E1C9CE1-73BC-4C93-8ACC-2AA1D7192B2A}, mfcam/identifiers.h), in
// the video camera category alone: DirectShow programs already list the
// DirectShow camera "Harbinova" and would otherwise list two.
VirtualCameraRequest harbinova_camera_request();

// The system's calls; statuses are HRESULTs (negative: failure).
struct VirtualCameraApi {
  // Creates the camera (not yet listed); null when the system has none.
  std::int32_t (*create)(const VirtualCameraRequest& request, void** camera) = nullptr;
  // Lists it: programs can open it from now on.
  std::int32_t (*start)(void* camera) = nullptr;
  // Takes it off the system and lets go of it.
  void (*remove)(void* camera) = nullptr;
  // Why `create` is null, for the one log line; empty where this system
  // publishes its cameras otherwise (Linux), which says nothing.
  std::string unavailable;
};

// The calls of this system: Win32 resolves MFCreateVirtualCamera at run
// time; elsewhere there are none ("not available").
VirtualCameraApi system_virtual_camera_api();

class VirtualCameraOutput {
 public:
  VirtualCameraOutput(VirtualCameraApi api, VirtualCameraRequest request, std::shared_ptr<spdlog::logger> log);
  ~VirtualCameraOutput();
  VirtualCameraOutput(const VirtualCameraOutput&) = delete;
  VirtualCameraOutput& operator=(const VirtualCameraOutput&) = delete;

  // On: publishes the camera unless it is published (a failure is logged,
  // and tried again at the next switch from off to on). Off: removes it.
  void set_enabled(bool enabled);
  bool published() const { return camera_ != nullptr; }

 private:
  void publish();
  void remove();

  VirtualCameraApi api_;
  VirtualCameraRequest request_;
  std::shared_ptr<spdlog::logger> log_;
  bool enabled_ = false;
  bool told_unavailable_ = false;
  void* camera_ = nullptr;  // owned: removed by remove()
};

}  // namespace quillonex::platform
