// POSIX named semaphore behind platform/named_event.h, used as an auto-reset
// event: set posts only while the count is 0 (so sets do not accumulate),
// a successful wait takes the count back to 0.
//
// glibc keeps named semaphores as /dev/shm/sem.<name>; the owner of that
// file is checked after opening, and a semaphore another user owns is
// refused. (The directory is sticky, so nobody else can swap our file.)
// Every open event holds its HolderLock (platform/posix/holder_lock.h), so
// the name is unlinked when the last process that held it closes it.
#include "platform/named_event.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "platform/posix/holder_lock.h"

namespace quillonex::platform {
namespace {

constexpr mode_t kOwnerOnly = 0600;

std::string system_error_text(const char* call, int error) {
  return std::string(call) + " failed: " + std::system_category().message(error);
}

// What a NamedEvent's handle points to on POSIX.
struct OpenEvent {
  sem_t* semaphore;
  posix::HolderLock holder;
};

sem_t* semaphore(void* handle) { return static_cast<OpenEvent*>(handle)->semaphore; }

bool valid_base_name(std::string_view base_name) {
  return !base_name.empty() && base_name.find('/') == std::string_view::npos;
}

// Where glibc stores the semaphore named "/<base>".
std::string backing_file(std::string_view base_name) { return "/dev/shm/sem." + std::string(base_name); }

timespec monotonic_deadline(std::chrono::milliseconds timeout) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto total_ns = static_cast<long long>(now.tv_nsec) +
                        std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(total_ns / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(total_ns % 1'000'000'000);
  return deadline;
}

// The permission bits of an event this user owns; an event another user made
// (and so could signal or drain) is refused.
Result<mode_t, std::string> owned_event_mode(std::string_view base_name) {
  struct stat status {};
  if (::stat(backing_file(base_name).c_str(), &status) != 0) {
    return unexpected(system_error_text("stat", errno));
  }
  if (status.st_uid != ::geteuid()) return unexpected(std::string("event is owned by another user"));
  return status.st_mode & 0777;
}

}  // namespace

Result<NamedEvent, std::string> NamedEvent::create_or_open(std::string_view base_name) {
  if (!valid_base_name(base_name)) return unexpected(std::string("invalid event name"));
  const std::string name = "/" + std::string(base_name);
  auto holder = posix::HolderLock::acquire(name, ::sem_unlink);
  if (!holder) return unexpected(std::move(holder).error());
  sem_t* handle = ::sem_open(name.c_str(), O_CREAT, kOwnerOnly, 0u);
  if (handle == SEM_FAILED) return unexpected(system_error_text("sem_open", errno));
  NamedEvent event(new OpenEvent{handle, std::move(holder).value()});
  const auto mode = owned_event_mode(base_name);
  if (!mode) return unexpected(mode.error());
  static_cast<OpenEvent*>(event.handle_)->holder.holds_object();
  // One of ours created earlier with a wider mode (or under another umask)
  // is narrowed like the section: nobody else may signal or drain it.
  if (*mode != kOwnerOnly && ::chmod(backing_file(base_name).c_str(), kOwnerOnly) != 0) {
    return unexpected(system_error_text("chmod", errno));
  }
  return event;
}

Result<NamedEvent, std::string> NamedEvent::open_for_waiting(std::string_view base_name) {
  if (!valid_base_name(base_name)) return unexpected(std::string("invalid event name"));
  const std::string name = "/" + std::string(base_name);
  auto holder = posix::HolderLock::acquire(name, ::sem_unlink);
  if (!holder) return unexpected(std::move(holder).error());
  sem_t* handle = ::sem_open(name.c_str(), 0);
  if (handle == SEM_FAILED) return unexpected(system_error_text("sem_open", errno));
  NamedEvent event(new OpenEvent{handle, std::move(holder).value()});
  if (const auto mode = owned_event_mode(base_name); !mode) return unexpected(mode.error());
  static_cast<OpenEvent*>(event.handle_)->holder.holds_object();
  return event;
}

// As for the section (shared_memory.cpp): nothing here reads across sessions.
Result<NamedEvent, std::string> NamedEvent::create_for_session(std::string_view, const SessionUser&) {
  return unexpected(std::string("no service reads pictures across sessions on this system"));
}

Result<NamedEvent, std::string> NamedEvent::open_service_made(std::string_view) {
  return unexpected(std::string("no service reads pictures across sessions on this system"));
}

void NamedEvent::remove(std::string_view base_name) {
  if (!valid_base_name(base_name)) return;
  const std::string name = "/" + std::string(base_name);
  ::sem_unlink(name.c_str());
  ::shm_unlink(posix::HolderLock::companion_name(name).c_str());
}

void NamedEvent::release() {
  if (handle_ == nullptr) return;
  auto* open_event = static_cast<OpenEvent*>(handle_);
  // Closed first: the last holder then removes a semaphore nobody has open.
  ::sem_close(open_event->semaphore);
  delete open_event;
  handle_ = nullptr;
}

bool NamedEvent::set() {
  if (handle_ == nullptr) return false;
  int value = 0;
  if (::sem_getvalue(semaphore(handle_), &value) != 0) return false;
  // Two setters may both see 0 and post twice; a waiter then wakes once more
  // than an event would allow, which readers (who re-check the header) absorb.
  if (value > 0) return true;
  return ::sem_post(semaphore(handle_)) == 0;
}

NamedEvent::WaitResult NamedEvent::wait(std::chrono::milliseconds timeout) {
  if (handle_ == nullptr) return WaitResult::kFailed;
  const timespec deadline = monotonic_deadline(timeout);
  while (true) {
    if (::sem_clockwait(semaphore(handle_), CLOCK_MONOTONIC, &deadline) == 0) {
      // An auto-reset event releases one waiter and is then unsignalled.
      while (::sem_trywait(semaphore(handle_)) == 0) {
      }
      return WaitResult::kSignalled;
    }
    if (errno == ETIMEDOUT) return WaitResult::kTimedOut;
    if (errno != EINTR) return WaitResult::kFailed;
  }
}

}  // namespace quillonex::platform
