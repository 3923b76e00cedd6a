// Win32 file mapping behind platform/shared_memory.h: a pagefile-backed
// section in the per-logon-session "Local\" namespace, created with the
// explicit security of platform/win32/object_security.h (a reader in session 0
// opens the console session's); and the global one a reader service makes for
// one session's user (object_name.h).
#include "platform/shared_memory.h"

#include <windows.h>

#include "platform/win32/object_name.h"
#include "platform/win32/object_security.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace quillonex::platform {
namespace {

// The system's text for `error`, in UTF-8, without the trailing line break.
std::string system_error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "error " + std::to_string(error);
  return text;
}

DWORD high_half(std::size_t size) { return static_cast<DWORD>(static_cast<unsigned long long>(size) >> 32); }
DWORD low_half(std::size_t size) { return static_cast<DWORD>(size & 0xFFFFFFFFu); }

}  // namespace

// Maps `size` bytes of `section` with `access` and owns both, or closes it.
// A section smaller than `size` cannot be mapped at that size.
Result<SharedMemory, std::string> SharedMemory::mapped(void* section, unsigned long access, std::size_t size) {
  void* view = MapViewOfFile(static_cast<HANDLE>(section), access, 0, 0, size);
  if (view == nullptr) {
    const DWORD error = GetLastError();
    CloseHandle(static_cast<HANDLE>(section));
    return unexpected("MapViewOfFile failed: " + system_error_text(error));
  }
  return SharedMemory(view, size, section);
}

Result<SharedMemory, std::string> SharedMemory::create_or_open(std::string_view base_name, std::size_t size) {
  auto security = win32::SharedObjectSecurity::create(win32::SharedObjectKind::kSection);
  if (!security) return unexpected("the section's security: " + security.error());
  // An existing section of the same name is opened, not refused (it keeps
  // the security it was created with).
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, security->attributes(), PAGE_READWRITE, high_half(size),
                                      low_half(size), win32::local_object_name(base_name).c_str());
  if (section == nullptr) return unexpected("CreateFileMappingW failed: " + system_error_text(GetLastError()));
  return mapped(section, FILE_MAP_ALL_ACCESS, size);
}

Result<SharedMemory, std::string> SharedMemory::open_read_only(std::string_view base_name, std::size_t size) {
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, win32::reader_object_name(base_name).c_str());
  if (section == nullptr) return unexpected("OpenFileMappingW failed: " + system_error_text(GetLastError()));
  return mapped(section, FILE_MAP_READ, size);
}

Result<SharedMemory, std::string> SharedMemory::create_for_session(std::string_view base_name, std::size_t size,
                                                                   const SessionUser& user) {
  auto security = win32::SharedObjectSecurity::create_for_user(win32::SharedObjectKind::kSection, user.sid);
  if (!security) return unexpected("the section's security: " + security.error());
  // Made in session 0 by a service, which holds the privilege that creating
  // a global section takes; an existing one (an earlier source's) is reused.
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, security->attributes(), PAGE_READWRITE, high_half(size),
                         low_half(size), win32::service_object_name(base_name, user.session).c_str());
  if (section == nullptr) return unexpected("CreateFileMappingW failed: " + system_error_text(GetLastError()));
  return mapped(section, FILE_MAP_READ, size);
}

Result<SharedMemory, std::string> SharedMemory::open_service_made(std::string_view base_name, std::size_t size) {
  const std::optional<std::uint32_t> session = win32::own_session();
  if (!session) return unexpected("ProcessIdToSessionId failed: " + system_error_text(GetLastError()));
  HANDLE section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE,
                                    win32::service_object_name(base_name, *session).c_str());
  if (section == nullptr) return unexpected("OpenFileMappingW failed: " + system_error_text(GetLastError()));
  // The pictures go only where nobody but this user and the service can read them.
  auto checked = win32::check_made_for_this_user(section);
  if (!checked) {
    CloseHandle(section);
    return unexpected("the service's section is refused: " + checked.error());
  }
  return mapped(section, FILE_MAP_WRITE, size);
}

void SharedMemory::remove(std::string_view) {}

void SharedMemory::release() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  view_ = nullptr;
  handle_ = nullptr;
  size_ = 0;
}

}  // namespace quillonex::platform
