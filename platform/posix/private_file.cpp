#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillonex::platform {

Status<PrivateFileFault> check_private_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return unexpected(PrivateFileFault::NotRegular);
  if (status.st_uid != ::geteuid()) return unexpected(PrivateFileFault::OtherOwner);
  if ((status.st_mode & 077) != 0) return unexpected(PrivateFileFault::OpenToOthers);
  return Ok{};
}

namespace {

std::string failure(const std::filesystem::path& path, int error) {
  return "cannot write " + path.string() + ": " + std::strerror(error);
}

}  // namespace

Status<std::string> write_private_file(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path temporary = path.string() + ".new";
  ::unlink(temporary.c_str());  // a left-over of an earlier cut-off write
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(failure(temporary, errno));
  std::size_t written = 0;
  int error = 0;
  while (written < contents.size()) {
    const ssize_t count = ::write(fd, contents.data() + written, contents.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return unexpected(failure(path, error));
  }
  return Ok{};
}

}  // namespace quillonex::platform
