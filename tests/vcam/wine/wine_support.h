// Helpers of the virtual camera's Wine tests: the DLL loaded by path with
// its exports, the registry as COM sees it, the system device enumerator,
// and a child process publishing pictures. Used by the test thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "camera/com_base.h"
#include "vcam/dshow_headers.h"

namespace quillonex::vcam::testing {

// {F4EEC44D-81A2-4C9B-B771-5155494C4C4F}
inline constexpr GUID kCameraClsid = {0xF4EEC44D, 0x81A2, 0x4C9B, {0xB7, 0x71, 0x51, 0x55, 0x49, 0x4C, 0x4C, 0x4F}};
inline constexpr wchar_t kCameraClassKey[] = L"CLSID\\{F4EEC44D-81A2-4C9B-B771-5155494C4C4F}";
inline constexpr wchar_t kVideoInputInstances[] = L"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\";
// Wine's qedit filters, which mingw's headers do not declare.
inline constexpr GUID kSampleGrabberClsid = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr GUID kNullRendererClsid = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// A camera DLL (a COM server) and its four exports; module is null when it
// could not be loaded.
struct ComServerDll {
  HMODULE module = nullptr;
  std::wstring path;
  HRESULT(STDAPICALLTYPE* get_class_object)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* can_unload_now)() = nullptr;
  HRESULT(STDAPICALLTYPE* register_server)() = nullptr;
  HRESULT(STDAPICALLTYPE* unregister_server)() = nullptr;
};
// Loads the DLL at a build-tree path; it stays loaded for the program's life.
ComServerDll load_com_server_dll(const char* unix_path);

// The DirectShow DLL under test, loaded once for the whole program.
using VcamLibrary = ComServerDll;
const VcamLibrary& vcam_library();

// A build-tree path ("/work/...") as Wine names it ("Z:\work\...").
std::wstring wine_path(const char* unix_path);

bool classes_key_exists(const std::wstring& path);
std::optional<std::wstring> classes_string(const std::wstring& path, const wchar_t* name);
void write_classes_string(const std::wstring& path, const wchar_t* name, const std::wstring& value);

// Friendly names of every device in the video input category (with their
// monikers), in enumeration order.
struct Device {
  std::wstring friendly_name;
  camera::ComPtr<IMoniker> moniker;
};
std::vector<Device> video_input_devices();
// The one "Harbinova" device bound to a filter, or null.
camera::ComPtr<IBaseFilter> bind_camera();

// A child process running the test publisher; told to stop and waited for
// when it goes.
class PublisherProcess {
 public:
  // `numbered`: every picture differs from the one before (see test_publisher.cpp).
  PublisherProcess(unsigned width, unsigned height, unsigned milliseconds, bool numbered = false);
  ~PublisherProcess();
  PublisherProcess(const PublisherProcess&) = delete;
  PublisherProcess& operator=(const PublisherProcess&) = delete;
  bool started() const { return process_ != nullptr; }
  // Asks the publisher to stop; returns its exit code once it has ended.
  DWORD stop();
  // Ends the publisher at once, as a crash would: its last picture stays
  // published.
  void kill();

 private:
  HANDLE stop_event_ = nullptr;
  HANDLE process_ = nullptr;
};

}  // namespace quillonex::vcam::testing
