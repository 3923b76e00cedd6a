#include "camera/frame_reader.h"

#include "camera/com_headers.h"
#include "platform/debug_output.h"
#include "shared/shared_frame.h"

namespace quillonex::camera {

namespace sf = quillonex::shared_frame;

SharedFrameReader SharedFrameReader::open_read_only() {
  SharedFrameReader reader;
  // Mapping the whole size fails for a section of another size, so every
  // offset the reader computes stays inside the view. A missing section is
  // the usual case while the receiver is not running: not worth a line.
  auto section = platform::SharedMemory::open_read_only(sf::kSectionBaseName, sf::kSectionSize);
  if (!section) return reader;
  reader.section_.emplace(std::move(section).value());
  reader.open_event();
  return reader;
}

void SharedFrameReader::open_event() {
  if (event_) return;
  // Wait access only: a program in an app container is granted no more.
  auto event = platform::NamedEvent::open_for_waiting(sf::kEventBaseName);
  if (event) event_.emplace(std::move(event).value());
}

void SharedFrameReader::wait(bool on_event, std::chrono::milliseconds timeout) {
  if (on_event && event_) {
    event_->wait(timeout);
  } else {
    Sleep(static_cast<DWORD>(timeout.count()));
  }
}

}  // namespace quillonex::camera
