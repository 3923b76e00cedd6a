// The names of the kernel objects the receiver shares (Win32 layer only).
//
// The receiver creates its objects in its logon session's namespace:
// "Local\" followed by the UTF-8 base name, as UTF-16. A reader in the same
// session opens them under the same name. A reader in session 0 (the Frame
// Server, which hosts the Media Foundation camera) cannot reach that
// namespace by a documented name, so it makes objects of its own in the
// global namespace, named after the session whose user it serves:
// "Global\<base>_S<session>"; the receiver of that session opens them and
// publishes into them as well (object_security.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/wide_text.h"

namespace quillonex::platform::win32 {

inline std::wstring local_object_name(std::string_view base_name) {
  return L"Local\\" + wide_from_utf8(base_name);
}

// The object a service makes for the user of `session`.
inline std::wstring service_object_name(std::string_view base_name, std::uint32_t session) {
  return L"Global\\" + wide_from_utf8(base_name) + L"_S" + std::to_wstring(session);
}

// The logon session this process runs in; nothing when the system does not say.
inline std::optional<std::uint32_t> own_session() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  return static_cast<std::uint32_t>(session);
}

}  // namespace quillonex::platform::win32
