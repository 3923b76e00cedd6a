#include "platform/thread.h"

#include <windows.h>

namespace quillonex::platform {
namespace {

class Win32Thread final : public SizedThread {
 public:
  explicit Win32Thread(std::function<void()> body) : body_(std::move(body)) {}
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
    static_cast<Win32Thread*>(self)->body_();
    return 0;
  }

  std::function<void()> body_;
  HANDLE handle_ = nullptr;
};

}  // namespace

std::unique_ptr<SizedThread> start_thread(std::size_t stack_bytes, std::string_view, std::function<void()> body) {
  auto thread = std::make_unique<Win32Thread>(std::move(body));
  if (!thread->start(stack_bytes)) return nullptr;
  return thread;
}

}  // namespace quillonex::platform
