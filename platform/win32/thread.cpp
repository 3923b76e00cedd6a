#include "platform/thread.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace quillonex::platform {
namespace {

// SetThreadDescription exists from Windows 10 1607 on; looked up so that
// programs (and DLLs) using this layer still load on older systems.
void name_current_thread(const std::wstring& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr || name.empty()) return;
  auto set_description =
      reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), name.c_str());
}

class Win32Thread final : public SizedThread {
 public:
  Win32Thread(std::function<void()> body, std::wstring name) : body_(std::move(body)), name_(std::move(name)) {}
  ~Win32Thread() override {
    if (handle_) {
      WaitForSingleObject(handle_, INFINITE);
      CloseHandle(handle_);
    }
  }
  Win32Thread(const Win32Thread&) = delete;
  Win32Thread& operator=(const Win32Thread&) = delete;

  bool start(std::size_t stack_bytes) {
    handle_ = CreateThread(nullptr, stack_bytes, &Win32Thread::entry, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return handle_ != nullptr;
  }

 private:
  static DWORD WINAPI entry(void* self) {
    auto* thread = static_cast<Win32Thread*>(self);
    name_current_thread(thread->name_);
    thread->body_();
    return 0;
  }

  std::function<void()> body_;
  std::wstring name_;
  HANDLE handle_ = nullptr;
};

}  // namespace

std::unique_ptr<SizedThread> start_thread(std::size_t stack_bytes, std::string_view name, std::function<void()> body) {
  auto thread = std::make_unique<Win32Thread>(std::move(body), win32::wide_from_utf8(name));
  if (!thread->start(stack_bytes)) return nullptr;
  return thread;
}

}  // namespace quillonex::platform
