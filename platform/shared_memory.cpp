// The ownership half of SharedMemory, the same on every system: moving hands
// the mapping over, destruction releases it (release() is per system).
#include "platform/shared_memory.h"

#include <utility>

namespace quillonex::platform {

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : view_(std::exchange(other.view_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, nullptr)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    release();
    view_ = std::exchange(other.view_, nullptr);
    size_ = std::exchange(other.size_, 0);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedMemory::~SharedMemory() { release(); }

}  // namespace quillonex::platform
