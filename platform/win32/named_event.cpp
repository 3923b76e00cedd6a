// Win32 named event behind platform/named_event.h: auto-reset, created
// non-signalled in the "Local\" namespace with the explicit security of
// platform/win32/object_security.h; whichever process comes first creates
// it and the others open the same object (a reader in session 0 opens the
// console session's). Beside the global section a reader service makes for
// one session's user, its event (object_name.h).
#include "platform/named_event.h"

#include <windows.h>

#include "platform/win32/object_name.h"
#include "platform/win32/object_security.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace quillonex::platform {
Result<NamedEvent, std::string> NamedEvent::create_or_open(std::string_view base_name) {
  auto security = win32::SharedObjectSecurity::create(win32::SharedObjectKind::kEvent);
  if (!security) return unexpected("the event's security: " + security.error());
  HANDLE event = CreateEventW(security->attributes(), FALSE, FALSE, win32::local_object_name(base_name).c_str());
  if (event == nullptr) return unexpected("CreateEventW failed: error " + std::to_string(GetLastError()));
  return NamedEvent(event);
}

Result<NamedEvent, std::string> NamedEvent::open_for_waiting(std::string_view base_name) {
  // Waiting is all a reader does, and all a sandboxed one is allowed.
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, win32::reader_object_name(base_name).c_str());
  if (event == nullptr) return unexpected("OpenEventW failed: error " + std::to_string(GetLastError()));
  return NamedEvent(event);
}

Result<NamedEvent, std::string> NamedEvent::create_for_session(std::string_view base_name, const SessionUser& user) {
  auto security = win32::SharedObjectSecurity::create_for_user(win32::SharedObjectKind::kEvent, user.sid);
  if (!security) return unexpected("the event's security: " + security.error());
  // Anyone may make a global event, so one may be here already; it carries
  // no picture, and the reader decides on the section's sequence alone.
  HANDLE event = CreateEventW(security->attributes(), FALSE, FALSE,
                              win32::service_object_name(base_name, user.session).c_str());
  if (event == nullptr) return unexpected("CreateEventW failed: error " + std::to_string(GetLastError()));
  return NamedEvent(event);
}

Result<NamedEvent, std::string> NamedEvent::open_service_made(std::string_view base_name) {
  const std::optional<std::uint32_t> session = win32::own_session();
  if (!session) return unexpected("ProcessIdToSessionId failed: error " + std::to_string(GetLastError()));
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE | READ_CONTROL, FALSE,
                            win32::service_object_name(base_name, *session).c_str());
  if (event == nullptr) return unexpected("OpenEventW failed: error " + std::to_string(GetLastError()));
  // One another account planted would tell it when pictures come.
  auto checked = win32::check_made_for_this_user(event);
  if (!checked) {
    CloseHandle(event);
    return unexpected("the service's event is refused: " + checked.error());
  }
  return NamedEvent(event);
}

void NamedEvent::remove(std::string_view) {}

void NamedEvent::release() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool NamedEvent::set() { return handle_ != nullptr && SetEvent(static_cast<HANDLE>(handle_)) != FALSE; }

NamedEvent::WaitResult NamedEvent::wait(std::chrono::milliseconds timeout) {
  if (handle_ == nullptr) return WaitResult::kFailed;
  const auto milliseconds = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
  switch (WaitForSingleObject(static_cast<HANDLE>(handle_), milliseconds)) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
}

}  // namespace quillonex::platform
