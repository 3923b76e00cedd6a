// The name of a kernel object in the per-logon-session namespace:
// "Local\" followed by the UTF-8 base name, as UTF-16 (Win32 layer only).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quillonex::platform::win32 {

inline std::wstring local_object_name(std::string_view base_name) {
  std::wstring name = L"Local\\";
  if (base_name.empty()) return name;
  const int length = MultiByteToWideChar(CP_UTF8, 0, base_name.data(), static_cast<int>(base_name.size()), nullptr, 0);
  const std::size_t prefix = name.size();
  name.resize(prefix + static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, 0, base_name.data(), static_cast<int>(base_name.size()), name.data() + prefix, length);
  return name;
}

}  // namespace quillonex::platform::win32
