#include "camera/frame_reader.h"

#include "camera/com_headers.h"
#include "shared/shared_frame.h"

namespace quillonex::camera {

namespace sf = quillonex::shared_frame;

SharedFrameReader SharedFrameReader::open_read_only(const std::optional<platform::SessionUser>& publisher) {
  SharedFrameReader reader;
  reader.publisher_ = publisher;
  // Mapping the whole size fails for a section of another size, so every
  // offset the reader computes stays inside the view.
  auto section = publisher ? platform::SharedMemory::create_for_session(sf::kSectionBaseName, sf::kSectionSize,
                                                                        *publisher)
                           : platform::SharedMemory::open_read_only(sf::kSectionBaseName, sf::kSectionSize);
  if (!section) {
    reader.error_ = std::move(section).error();
    return reader;
  }
  reader.section_.emplace(std::move(section).value());
  reader.open_event();
  return reader;
}

void SharedFrameReader::open_event() {
  if (event_) return;
  // Wait access only: a program in an app container is granted no more.
  auto event = publisher_ ? platform::NamedEvent::create_for_session(sf::kEventBaseName, *publisher_)
                          : platform::NamedEvent::open_for_waiting(sf::kEventBaseName);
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
