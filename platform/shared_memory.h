// SharedMemory: a named shared-memory object of a fixed size, mapped into
// this process. The desktop receiver creates (or reuses) the shared frame
// section read/write; readers open an existing one read-only.
//
// Names are base names ("Quillonex_SharedFrame_v2"); the system layer makes
// them "Local\<base>" on Windows (a pagefile-backed file mapping with the
// security of platform/win32/object_security.h) and "/<base>" for POSIX
// shared memory (mode 0600; an object owned by another user is refused).
// On Windows a reader in session 0 (a service) told whose pictures it shows
// makes a section of its own for that user, and that user's receiver
// publishes into it as well (platform/session_user.h); told nothing, it opens
// the console session's section (platform/win32/object_name.h). POSIX has no
// such reader.
//
// Lifetime: one owner; the destructor unmaps the view and closes the handle.
// The named object itself lives while any process holds it, and no longer:
// Windows frees a section with its last handle; on POSIX every holder keeps
// a shared lock beside the object and the last one to close it unlinks the
// name (platform/posix/holder_lock.h), so nothing stays in /dev/shm. Not
// shared between threads; the mapped bytes may be read and written from any
// thread under the rules of their format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/session_user.h"

namespace quillonex::platform {

class SharedMemory {
 public:
  // Creates the object or opens the existing one of that name, sized `size`
  // bytes, mapped read/write. Error texts name the failing system call.
  static Result<SharedMemory, std::string> create_or_open(std::string_view base_name, std::size_t size);
  // Opens an existing object and maps `size` bytes read-only (Windows, in
  // session 0: the console session's). Fails when the object is missing,
  // smaller than `size` or (POSIX) of another size or owner.
  static Result<SharedMemory, std::string> open_read_only(std::string_view base_name, std::size_t size);
  // A reader service's side: creates (or opens) the section it reads `user`'s
  // pictures from, mapped read-only, which that user may map for writing
  // (Windows: "Global\<base>_S<session>"; object_security.h). POSIX: an error.
  static Result<SharedMemory, std::string> create_for_session(std::string_view base_name, std::size_t size,
                                                              const SessionUser& user);
  // The receiver's side: opens read/write the section a reader service made
  // for this session's user, if one did, and only if it was made for this
  // user alone. POSIX: an error, there is none.
  static Result<SharedMemory, std::string> open_service_made(std::string_view base_name, std::size_t size);
  // Removes the name at once, held or not, so the next create_or_open makes a
  // fresh object (POSIX; nothing on Windows). For tests that must start from
  // no object; holders of the removed one then leave the names alone.
  static void remove(std::string_view base_name);

  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  void* data() { return view_; }
  const void* data() const { return view_; }
  std::size_t size() const { return size_; }

 private:
  SharedMemory(void* view, std::size_t size, void* handle) : view_(view), size_(size), handle_(handle) {}
  // Windows: maps a section handle with the given access, owning both.
  static Result<SharedMemory, std::string> mapped(void* handle, unsigned long access, std::size_t size);
  void release();

  void* view_ = nullptr;
  std::size_t size_ = 0;
  void* handle_ = nullptr;  // Windows: the section handle; POSIX: its holder lock (the fd is closed once mapped)
};

}  // namespace quillonex::platform
