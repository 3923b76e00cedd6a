// UTF-8 to UTF-16 for the wide Win32 functions (Win32 layer only). Bytes that
// are not UTF-8 become U+FFFD, as MultiByteToWideChar makes them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quillonex::platform::win32 {

inline std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

}  // namespace quillonex::platform::win32
