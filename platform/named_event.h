// NamedEvent: a named auto-reset event shared between processes. The frame
// publisher sets it after each published picture; a reader waits on it with
// a time-out. One set releases at most one waiter, and sets while it is
// already signalled do not accumulate.
//
// Names are base names ("Quillonex_FrameEvent_v2"): "Local\<base>" as a
// Win32 event (auto-reset, created non-signalled, with the security of
// platform/win32/object_security.h; a reader in session 0 makes one of its
// own beside its section for the user it is told of, or else opens the
// console session's, platform/shared_memory.h), or
// "/<base>" as a POSIX named semaphore (mode 0600, an object owned by another
// user refused; set posts only while the count is 0).
//
// Lifetime: one owner; the destructor closes the handle. The named event
// lives while any process holds it: Windows frees it with its last handle,
// and on POSIX the last holder to close it unlinks the name
// (platform/posix/holder_lock.h). Thread-safe: set and wait may be called
// from any thread while the owner lives.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/session_user.h"

namespace quillonex::platform {

class NamedEvent {
 public:
  enum class WaitResult { kSignalled, kTimedOut, kFailed };

  // Creates the event non-signalled, or opens the existing one of that name.
  static Result<NamedEvent, std::string> create_or_open(std::string_view base_name);
  // Opens an existing event to wait on it; fails when there is none. On
  // Windows the handle has wait access only (set() fails on it): all a
  // reader needs, and all a sandboxed reader is granted.
  static Result<NamedEvent, std::string> open_for_waiting(std::string_view base_name);
  // Beside SharedMemory::create_for_session and open_service_made: the event
  // a reader service waits on, which `user` may set (Windows:
  // "Global\<base>_S<session>"), and the receiver's handle to set it. POSIX:
  // an error.
  static Result<NamedEvent, std::string> create_for_session(std::string_view base_name, const SessionUser& user);
  static Result<NamedEvent, std::string> open_service_made(std::string_view base_name);
  // Removes the name at once, held or not (POSIX; nothing on Windows). For
  // tests that must start from no event; holders then leave the names alone.
  static void remove(std::string_view base_name);

  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  // Signals the event; false when the system call failed.
  bool set();
  // Waits until the event is signalled (and resets it) or `timeout` passes
  // on a monotonic clock.
  WaitResult wait(std::chrono::milliseconds timeout);

 private:
  explicit NamedEvent(void* handle) : handle_(handle) {}
  void release();

  void* handle_ = nullptr;  // Windows: HANDLE; POSIX: the semaphore and its holder lock
};

}  // namespace quillonex::platform
