// Whether a file holding a secret (a passphrase file) is private to the
// current user: a regular file that the user owns and that no one else may
// read. POSIX: owner is the effective user and no group/other permission
// bits are set. Windows: owner is the current user's account (the file's
// protection is its owner's to set, so the owner check is what a caller can
// rely on there). Any thread.
//
// write_private_file stores a secret (the browser phone's certificate key)
// so that only the user may read it: POSIX mode 0600 from its creation on;
// on Windows the file inherits the user's own profile folder's protection.
// It writes a temporary file beside `path` and renames it over `path`, so a
// reader sees the old file or the whole new one, never a half.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillonex::platform {

enum class PrivateFileFault {
  NotRegular,    // missing, a folder, a device...
  OtherOwner,    // belongs to another user
  OpenToOthers,  // others may read it
};

Status<PrivateFileFault> check_private_file(const std::string& path);

// Errors carry the system's text, e.g. "cannot write /x/key.pem: Permission denied".
Status<std::string> write_private_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace quillonex::platform
