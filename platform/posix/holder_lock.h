// HolderLock: makes a named POSIX object (shared memory, a named semaphore)
// live while any process holds it, as Windows does for its kernel objects.
// POSIX names persist until unlinked, so without this the section would stay
// in /dev/shm (and its touched pages in memory) after every program that used
// it had ended.
//
// Every holder keeps a shared flock on a companion object "/<name>.holders".
// At close, the holder that can take that lock exclusively is the last one:
// it unlinks the object, then the lock's own name, and only then lets go.
//
// No race with a process opening the object at that moment:
//   - an opener locks the companion before it opens the object, so while any
//     holder has its shared lock no closer can remove the object;
//   - an opener that took its shared lock on a companion a closer has just
//     unlinked sees that the name now leads elsewhere (or nowhere), and starts
//     over with the current companion: it never opens a removed object's name
//     under a dead lock;
//   - the closer unlinks the object before the companion, so the object's name
//     is gone before a new companion (and with it a fresh object) can appear.
// A holder that is killed loses its lock with its descriptors, so it never
// keeps the object alive; if it was the last one, the object stays until the
// next holder closes it (that one then finds itself last).
//
// Owned by the SharedMemory or NamedEvent it guards (one per open object);
// not shared between threads. The companion of another user is refused, like
// the objects themselves.
#pragma once

#include <string>

#include "base/result.h"

namespace quillonex::platform::posix {

class HolderLock {
 public:
  using UnlinkObject = int (*)(const char* name);

  // Takes a shared lock on the current companion of `object_name` ("/<base>"),
  // making it if there is none. `unlink_object` removes the object's name
  // (shm_unlink, sem_unlink) when this turns out to be its last holder.
  static Result<HolderLock, std::string> acquire(const std::string& object_name, UnlinkObject unlink_object);

  HolderLock(HolderLock&& other) noexcept;
  HolderLock& operator=(HolderLock&& other) noexcept;
  HolderLock(const HolderLock&) = delete;
  HolderLock& operator=(const HolderLock&) = delete;
  // Releases the lock; the last holder removes the object and the companion.
  ~HolderLock();

  // Call once the object is open: only a holder that had the object may
  // remove it (a failed open leaves someone else's object alone).
  void holds_object() { holds_object_ = true; }

  // The companion's name for an object's name: "/<base>" → "/<base>.holders".
  static std::string companion_name(const std::string& object_name);

 private:
  HolderLock(int fd, std::string object_name, UnlinkObject unlink_object)
      : fd_(fd), object_name_(std::move(object_name)), unlink_object_(unlink_object) {}
  void release();

  int fd_ = -1;
  std::string object_name_;
  UnlinkObject unlink_object_ = nullptr;
  bool holds_object_ = false;
};

}  // namespace quillonex::platform::posix
