// Read-only attachment of one push thread to the shared frame section and
// its event, both named by the desktop receiver (shared/shared_frame.h) and
// opened through the platform layer.
// Owned by one push thread, opened when it starts (and again every tenth
// iteration while absent), closed when the thread ends. Windows only.
#pragma once

#include <chrono>
#include <optional>

#include "platform/named_event.h"
#include "platform/shared_memory.h"

namespace quillonex::camera {

class SharedFrameReader {
 public:
  // Opens the section read-only and the event for waiting. A missing
  // section, or one that cannot be mapped whole, leaves the reader not open;
  // a missing event (the publisher creates it just after the section)
  // leaves it open without one, to be tried again with open_event().
  static SharedFrameReader open_read_only();
  // Opens the event if the reader has none yet.
  void open_event();

  bool is_open() const { return section_.has_value(); }
  bool has_event() const { return event_.has_value(); }
  // The mapped section (shared_frame::kSectionSize bytes), or null.
  const void* section() const { return section_ ? section_->data() : nullptr; }

  // Waits on the frame event (a plain sleep without one). A signal only
  // ends the wait early: readers share the auto-reset event, so whether a
  // picture is new is always decided from the section's sequence.
  void wait(bool on_event, std::chrono::milliseconds timeout);

 private:
  std::optional<platform::SharedMemory> section_;
  std::optional<platform::NamedEvent> event_;
};

}  // namespace quillonex::camera
