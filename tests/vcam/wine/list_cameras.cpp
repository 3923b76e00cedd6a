// Prints the friendly name of every device in the system's video input
// category, one a line, as a program of this bitness sees them (a 32-bit
// program reads the 32-bit registry view). Used by the registration test to
// check what 32-bit and 64-bit applications list.
// Usage: vcam_list_cameras.exe   (exit 0 once the category was read)
#include <iostream>
#include <string>

#include "wine_support.h"

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), bytes, nullptr,
                      nullptr);
  return converted;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::cerr << "vcam_list_cameras: COM could not be initialised\n";
    return 1;
  }
  for (const auto& device : quillonex::vcam::testing::video_input_devices()) {
    std::cout << utf8(device.friendly_name) << "\n";
  }
  CoUninitialize();
  return 0;
}
