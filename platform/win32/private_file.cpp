#include "platform/private_file.h"

#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <vector>

#include "platform/win32/wide_text.h"

namespace quillonex::platform {
namespace {

struct LocalDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
struct HandleDeleter {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

// The SID of the user this process runs as, in a buffer the caller owns.
std::vector<unsigned char> current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  std::unique_ptr<void, HandleDeleter> token(raw);
  DWORD size = 0;
  ::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  std::vector<unsigned char> sid(::GetLengthSid(user->User.Sid));
  if (!::CopySid(static_cast<DWORD>(sid.size()), sid.data(), user->User.Sid)) return {};
  return sid;
}

}  // namespace

Status<PrivateFileFault> check_private_file(const std::string& path) {
  const std::wstring wide = win32::widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return unexpected(PrivateFileFault::NotRegular);
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &raw_descriptor) != ERROR_SUCCESS) {
    return unexpected(PrivateFileFault::OtherOwner);
  }
  std::unique_ptr<void, LocalDeleter> descriptor(raw_descriptor);
  std::vector<unsigned char> user = current_user_sid();
  if (user.empty() || owner == nullptr || !::EqualSid(owner, user.data())) return unexpected(PrivateFileFault::OtherOwner);
  return Ok{};
}

Status<std::string> write_private_file(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path temporary = path.wstring() + L".new";
  const auto failure = [&](const std::filesystem::path& where) {
    return unexpected("cannot write " + where.string() + ": Windows error " + std::to_string(::GetLastError()));
  };
  HANDLE raw = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return failure(temporary);
  {
    std::unique_ptr<void, HandleDeleter> file(raw);
    DWORD written = 0;
    if (!::WriteFile(raw, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) ||
        written != contents.size() || !::FlushFileBuffers(raw)) {
      auto error = failure(temporary);
      file.reset();
      ::DeleteFileW(temporary.c_str());
      return error;
    }
  }
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto error = failure(path);
    ::DeleteFileW(temporary.c_str());
    return error;
  }
  return Ok{};
}

}  // namespace quillonex::platform
