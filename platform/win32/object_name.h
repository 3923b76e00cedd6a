// The names of the kernel objects the receiver shares (Win32 layer only).
//
// The receiver creates its objects in its logon session's namespace:
// "Local\" followed by the UTF-8 base name, as UTF-16. A reader in the same
// session opens them under the same name. A reader in session 0 (the Frame
// Server, which hosts the Media Foundation camera) cannot reach that
// namespace by a documented name. Told the publishing user's session (the
// virtual camera's attributes), it makes objects of its own in the global
// namespace, named after that session: "Global\<base>_S<session>"; the
// receiver of that session opens them and publishes into them as well. Told
// nothing, it opens the receiver's own objects of the user at the console
// under "Session\<console id>\<base>", the same objects in that session's
// namespace (a prefix the system reserves for itself; object_security.h says
// why it is kept).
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

inline std::wstring session_object_name(std::string_view base_name, std::uint32_t session) {
  return L"Session\\" + std::to_wstring(session) + L"\\" + wide_from_utf8(base_name);
}

// The session whose objects a reader running in `own_session` opens by
// number, or nothing for its own ("Local\"): only a reader in session 0 looks
// elsewhere, at `console_session` (WTSGetActiveConsoleSessionId; 0xFFFFFFFF
// while no one is at the console, when there is nothing to find).
inline std::optional<std::uint32_t> reader_session(std::uint32_t own_session, std::uint32_t console_session) {
  if (own_session != 0 || console_session == 0 || console_session == 0xFFFFFFFFu) return std::nullopt;
  return console_session;
}

// The name under which this process opens one of the receiver's own objects
// to read it.
inline std::wstring reader_object_name(std::string_view base_name) {
  DWORD own = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &own)) return local_object_name(base_name);
  const std::optional<std::uint32_t> other = reader_session(own, WTSGetActiveConsoleSessionId());
  return other ? session_object_name(base_name, *other) : local_object_name(base_name);
}

// The logon session this process runs in; nothing when the system does not say.
inline std::optional<std::uint32_t> own_session() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  return static_cast<std::uint32_t>(session);
}

}  // namespace quillonex::platform::win32
