#include "platform/posix/holder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quillonex::platform::posix {
namespace {

constexpr mode_t kOwnerOnly = 0600;

std::string system_error_text(const char* call, int error) {
  return std::string(call) + " failed: " + std::system_category().message(error);
}

int flock_retrying(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` still leads to the file open as `fd`: false once a closer
// has unlinked it (or another companion has taken the name since).
bool still_linked(int fd, const std::string& name) {
  struct stat open_file {};
  if (::fstat(fd, &open_file) != 0) return false;
  const int linked = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (linked < 0) return false;
  struct stat linked_file {};
  const bool same = ::fstat(linked, &linked_file) == 0 && same_file(open_file, linked_file);
  ::close(linked);
  return same;
}

}  // namespace

std::string HolderLock::companion_name(const std::string& object_name) { return object_name + ".holders"; }

Result<HolderLock, std::string> HolderLock::acquire(const std::string& object_name, UnlinkObject unlink_object) {
  const std::string companion = companion_name(object_name);
  // Each pass either holds the current companion or saw it removed under it;
  // a closer removes it only while it has no other holder, so this ends.
  for (;;) {
    const int fd = ::shm_open(companion.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) return unexpected(system_error_text("shm_open", errno));
    // Another user's companion could be locked exclusively for ever, keeping
    // us from the object; ours only, like the object itself (and left alone).
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      const int error = errno;
      ::close(fd);
      return unexpected(system_error_text("fstat", error));
    }
    if (status.st_uid != ::geteuid()) {
      ::close(fd);
      return unexpected(std::string("shared object lock is owned by another user"));
    }
    HolderLock lock(fd, object_name, unlink_object);
    if (flock_retrying(fd, LOCK_SH) != 0) return unexpected(system_error_text("flock", errno));
    if (still_linked(fd, companion)) return lock;
    lock.fd_ = -1;  // a dead companion: nothing of ours to remove
    ::close(fd);
  }
}

HolderLock::HolderLock(HolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      object_name_(std::move(other.object_name_)),
      unlink_object_(other.unlink_object_),
      holds_object_(std::exchange(other.holds_object_, false)) {}

HolderLock& HolderLock::operator=(HolderLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    object_name_ = std::move(other.object_name_);
    unlink_object_ = other.unlink_object_;
    holds_object_ = std::exchange(other.holds_object_, false);
  }
  return *this;
}

HolderLock::~HolderLock() { release(); }

void HolderLock::release() {
  if (fd_ < 0) return;
  // Let go of the shared lock first, then try for the exclusive one: of
  // holders closing at the same time, the last to try finds no one left
  // (a failed try holds nothing), so one of them always removes the object.
  flock_retrying(fd_, LOCK_UN);
  const std::string companion = companion_name(object_name_);
  // Removed by hand meanwhile (a test's clean-up), the names may belong to a
  // newer object now: leave them alone.
  if (flock_retrying(fd_, LOCK_EX | LOCK_NB) == 0 && still_linked(fd_, companion)) {
    if (holds_object_ && unlink_object_ != nullptr) unlink_object_(object_name_.c_str());
    ::shm_unlink(companion.c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace quillonex::platform::posix
