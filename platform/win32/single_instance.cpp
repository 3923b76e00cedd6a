#include "platform/single_instance.h"

#include <windows.h>

#include "platform/win32/object_name.h"

namespace quillonex::platform {
namespace {

// Restores (if minimized) and foregrounds the first instance's window, if it has one yet.
void activate_existing_window() {
  HWND window = FindWindowW(nullptr, L"Harbinova");
  if (!window) window = FindWindowW(nullptr, L"Harbinova Lite");
  if (!window) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

class Win32SingleInstance final : public SingleInstance {
 public:
  explicit Win32SingleInstance(HANDLE mutex) : mutex_(mutex) {}
  ~Win32SingleInstance() override { CloseHandle(mutex_); }
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

  // The later start activates the window itself; nothing arrives here.
  bool take_activation_request() override { return false; }

 private:
  HANDLE mutex_;
};

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(std::string_view name) {
  const std::wstring full_name = win32::local_object_name(name);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, full_name.c_str());
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
    if (mutex) CloseHandle(mutex);
    activate_existing_window();
    return nullptr;
  }
  return std::make_unique<Win32SingleInstance>(mutex);
}

}  // namespace quillonex::platform
