// The name of a kernel object in the per-logon-session namespace:
// "Local\" followed by the UTF-8 base name, as UTF-16 (Win32 layer only).
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/wide_text.h"

namespace quillonex::platform::win32 {

inline std::wstring local_object_name(std::string_view base_name) {
  return L"Local\\" + wide_from_utf8(base_name);
}

}  // namespace quillonex::platform::win32
