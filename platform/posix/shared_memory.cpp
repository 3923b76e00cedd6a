// POSIX shared memory behind platform/shared_memory.h: shm_open + mmap.
// The object is created with mode 0600; one that another user owns is
// refused (it could be read or rewritten by that user), and one of ours with
// a wider mode is narrowed back to 0600. Every open object holds its
// HolderLock (platform/posix/holder_lock.h), so the name is unlinked when
// the last process that held it closes it.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/posix/holder_lock.h"

namespace quillonex::platform {
namespace {

constexpr mode_t kOwnerOnly = 0600;

std::string system_error_text(const char* call, int error) {
  return std::string(call) + " failed: " + std::system_category().message(error);
}

Result<std::string, std::string> object_name(std::string_view base_name) {
  if (base_name.empty() || base_name.find('/') != std::string_view::npos) {
    return unexpected(std::string("invalid shared memory name"));
  }
  return "/" + std::string(base_name);
}

// Closes the descriptor when the mapping is done (a mapping keeps the object).
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<struct stat, std::string> owned_object_status(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return unexpected(system_error_text("fstat", errno));
  if (status.st_uid != ::geteuid()) {
    return unexpected(std::string("shared memory object is owned by another user"));
  }
  return status;
}

}  // namespace

Result<SharedMemory, std::string> SharedMemory::create_or_open(std::string_view base_name, std::size_t size) {
  auto name = object_name(base_name);
  if (!name) return unexpected(std::move(name).error());
  auto holder = posix::HolderLock::acquire(*name, ::shm_unlink);
  if (!holder) return unexpected(std::move(holder).error());
  Descriptor fd(::shm_open(name->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnly));
  if (fd.get() < 0) return unexpected(system_error_text("shm_open", errno));
  auto status = owned_object_status(fd.get());
  if (!status) return unexpected(std::move(status).error());
  holder->holds_object();
  if ((status->st_mode & 0777) != kOwnerOnly && ::fchmod(fd.get(), kOwnerOnly) != 0) {
    return unexpected(system_error_text("fchmod", errno));
  }
  if (static_cast<std::size_t>(status->st_size) != size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return unexpected(system_error_text("ftruncate", errno));
  }
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (view == MAP_FAILED) return unexpected(system_error_text("mmap", errno));
  return SharedMemory(view, size, new posix::HolderLock(std::move(holder).value()));
}

Result<SharedMemory, std::string> SharedMemory::open_read_only(std::string_view base_name, std::size_t size) {
  auto name = object_name(base_name);
  if (!name) return unexpected(std::move(name).error());
  auto holder = posix::HolderLock::acquire(*name, ::shm_unlink);
  if (!holder) return unexpected(std::move(holder).error());
  Descriptor fd(::shm_open(name->c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (fd.get() < 0) return unexpected(system_error_text("shm_open", errno));
  auto status = owned_object_status(fd.get());
  if (!status) return unexpected(std::move(status).error());
  holder->holds_object();
  // Mapping past the end of a smaller object would fault on first access.
  if (static_cast<std::size_t>(status->st_size) != size) {
    return unexpected(std::string("shared memory object has another size"));
  }
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (view == MAP_FAILED) return unexpected(system_error_text("mmap", errno));
  return SharedMemory(view, size, new posix::HolderLock(std::move(holder).value()));
}

// No reader here runs outside the user's session: PipeWire serves the
// camera to every program in it.
Result<SharedMemory, std::string> SharedMemory::create_for_session(std::string_view, std::size_t,
                                                                   const SessionUser&) {
  return unexpected(std::string("no service reads pictures across sessions on this system"));
}

Result<SharedMemory, std::string> SharedMemory::open_service_made(std::string_view, std::size_t) {
  return unexpected(std::string("no service reads pictures across sessions on this system"));
}

void SharedMemory::remove(std::string_view base_name) {
  if (auto name = object_name(base_name)) {
    ::shm_unlink(name->c_str());
    ::shm_unlink(posix::HolderLock::companion_name(*name).c_str());
  }
}

void SharedMemory::release() {
  if (view_ != nullptr) ::munmap(view_, size_);
  // Unmapped first: the last holder then removes an object nobody maps.
  delete static_cast<posix::HolderLock*>(handle_);
  view_ = nullptr;
  size_ = 0;
  handle_ = nullptr;
}

}  // namespace quillonex::platform
