// Whether a file holding a secret (a passphrase file) is private to the
// current user: a regular file that the user owns and that no one else may
// read. POSIX: owner is the effective user and no group/other permission
// bits are set. Windows: owner is the current user's account (the file's
// protection is its owner's to set, so the owner check is what a caller can
// rely on there). Any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace quillonex::platform {

enum class PrivateFileFault {
  NotRegular,    // missing, a folder, a device...
  OtherOwner,    // belongs to another user
  OpenToOthers,  // others may read it
};

Status<PrivateFileFault> check_private_file(const std::string& path);

}  // namespace quillonex::platform
