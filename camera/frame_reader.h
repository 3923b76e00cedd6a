// Read-only attachment of one push thread to the shared frame section and
// its event, opened through the platform layer: the receiver's own, named by
// shared/shared_frame.h (from session 0: the console session's), or, for a
// reader in another session told whose pictures it shows (the Media
// Foundation camera's source in the Frame Server, session 0), the pair this
// reader makes for the publishing user, which that user's receiver publishes
// into as well (platform/session_user.h).
// Owned by one push thread, opened when it starts (and again every tenth
// iteration while absent), closed when the thread ends. Windows only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/named_event.h"
#include "platform/session_user.h"
#include "platform/shared_memory.h"

namespace quillonex::camera {

class SharedFrameReader {
 public:
  // Opens the receiver's section read-only and its event for waiting (in
  // session 0 the console session's), or with `publisher` makes the pair for
  // that user and reads nothing else. A missing section, or one that cannot
  // be mapped whole, leaves the reader not open; a missing event (the
  // publisher creates it just after the section) leaves it open without one,
  // to be tried again with open_event().
  static SharedFrameReader open_read_only(const std::optional<platform::SessionUser>& publisher = std::nullopt);
  // Opens (or makes) the event if the reader has none yet.
  void open_event();

  bool is_open() const { return section_.has_value(); }
  bool has_event() const { return event_.has_value(); }
  // Why the section is not open (empty when it is). A missing receiver's
  // section is the usual case while the receiver is not running; one this
  // reader could not make for a publisher is worth a line.
  const std::string& error() const { return error_; }
  // The mapped section (shared_frame::kSectionSize bytes), or null.
  const void* section() const { return section_ ? section_->data() : nullptr; }

  // Waits on the frame event (a plain sleep without one). A signal only
  // ends the wait early: readers share the auto-reset event, so whether a
  // picture is new is always decided from the section's sequence.
  void wait(bool on_event, std::chrono::milliseconds timeout);

 private:
  std::optional<platform::SessionUser> publisher_;
  std::optional<platform::SharedMemory> section_;
  std::optional<platform::NamedEvent> event_;
  std::string error_;
};

}  // namespace quillonex::camera
