// UTF-8 <-> UTF-16 for the wide Win32 functions (Win32 layer only). Bytes that
// are not UTF-8 become U+FFFD, as MultiByteToWideChar makes them.
#pragma once

#include <windows.h>

#include <optional>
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

inline std::wstring widen(std::string_view text) { return wide_from_utf8(text); }

// Nothing when `text` is not valid UTF-16 (an unpaired surrogate).
inline std::optional<std::string> narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string narrow_text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), narrow_text.data(),
                      length, nullptr, nullptr);
  return narrow_text;
}

}  // namespace quillonex::platform::win32
