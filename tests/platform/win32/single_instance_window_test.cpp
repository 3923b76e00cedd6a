// Under Wine: a later start restores the first instance's minimized window
// (found by its title) and brings it forward, then reports that it must exit.
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/support/object_names.h"

namespace quillonex::platform {
namespace {

LRESULT CALLBACK plain_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

// A top-level window with the given title, destroyed with the object.
class TitledWindow {
 public:
  explicit TitledWindow(const wchar_t* title) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = plain_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuillonexSingleInstanceTest";
    RegisterClassW(&window_class);
    handle_ = CreateWindowExW(0, window_class.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr,
                              nullptr, window_class.hInstance, nullptr);
  }
  ~TitledWindow() {
    if (handle_) DestroyWindow(handle_);
  }
  HWND get() const { return handle_; }

 private:
  HWND handle_ = nullptr;
};

TEST(SingleInstanceWindow, LaterStartRestoresTheMinimizedWindowTitledHarbinova) {
  const std::string name = test_support::unique_object_name("Quillonex_Test_Window");
  TitledWindow window(L"Harbinova");
  ASSERT_NE(window.get(), nullptr);
  ShowWindow(window.get(), SW_SHOWMINIMIZED);
  ASSERT_TRUE(IsIconic(window.get()));

  auto first = SingleInstance::acquire(name);
  ASSERT_TRUE(first);
  EXPECT_FALSE(SingleInstance::acquire(name));
  EXPECT_FALSE(IsIconic(window.get()));
  EXPECT_FALSE(first->take_activation_request());  // Windows activates directly
}

TEST(SingleInstanceWindow, FallsBackToTheLiteTitleAndToNothing) {
  const std::string name = test_support::unique_object_name("Quillonex_Test_Lite");
  auto first = SingleInstance::acquire(name);
  ASSERT_TRUE(first);
  EXPECT_FALSE(SingleInstance::acquire(name));  // no window at all: nothing to do, still refused

  TitledWindow lite(L"Harbinova Lite");
  ASSERT_NE(lite.get(), nullptr);
  ShowWindow(lite.get(), SW_SHOWMINIMIZED);
  EXPECT_FALSE(SingleInstance::acquire(name));
  EXPECT_FALSE(IsIconic(lite.get()));
}

}  // namespace
}  // namespace quillonex::platform
