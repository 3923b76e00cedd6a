// The ownership half of NamedEvent, the same on every system: moving hands
// the handle over, destruction releases it (release() is per system).
#include "platform/named_event.h"

#include <utility>

namespace quillonex::platform {

NamedEvent::NamedEvent(NamedEvent&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

NamedEvent::~NamedEvent() { release(); }

}  // namespace quillonex::platform
