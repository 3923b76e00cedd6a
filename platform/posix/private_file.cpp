#include "platform/private_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quillonex::platform {

Status<PrivateFileFault> check_private_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return unexpected(PrivateFileFault::NotRegular);
  if (status.st_uid != ::geteuid()) return unexpected(PrivateFileFault::OtherOwner);
  if ((status.st_mode & 077) != 0) return unexpected(PrivateFileFault::OpenToOthers);
  return Ok{};
}

}  // namespace quillonex::platform
